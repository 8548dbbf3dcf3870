/* The face-detector library's one entry point, shared by Ondrix.dll and Tavvy.exe.
   No memory crosses the boundary: the caller's list receives pointers through its own
   callback, the rectangles belong to the library and stay valid until its next call. */
#ifndef TAVVY_DETECTFACES_H
#define TAVVY_DETECTFACES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(ONDRIX_BUILD)
#    define ONDRIX_API __declspec(dllexport)
#  else
#    define ONDRIX_API __declspec(dllimport)
#  endif
#else
#  define ONDRIX_API
#endif

typedef struct TFaceRect {
    int32_t Left;
    int32_t Top;
    int32_t Right;
    int32_t Bottom;
} TFaceRect;

typedef struct TFaceList {
    void* Owner;                                        /* the caller's list object */
    void (*Add)(void* owner, const TFaceRect* face);   /* appends one pointer */
    char Error[1024];                                   /* UTF-8 message when DetectFaces fails */
} TFaceList;

/* The snapshot DetectFaces reads: this file in the working directory, which the program writes
   immediately before the call and deletes after its command. */
#define ONDRIX_SNAPSHOT_FILE L"Bitmap.bmp"

/* Reads ONDRIX_SNAPSHOT_FILE from the working directory and adds one rectangle per face, in that
   picture's pixel coordinates. Returns 0 on success; otherwise non-zero with list->Error
   set to the message for the user (no face is added then). */
ONDRIX_API int DetectFaces(TFaceList* list);

#ifdef __cplusplus
}
#endif

#endif
