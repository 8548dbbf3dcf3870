/* The face-detector library's entry points, shared by Ondrix.dll and Tavvy.exe.
   No memory crosses the boundary: the caller's list receives pointers through its own
   callback, the rectangles belong to the library and stay valid until its next call; the
   roll angles are copied into the caller's own buffer. */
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

/* The head's roll angle of every face of the last DetectFaces call, in the order it added them:
   degrees, positive clockwise on screen (no face after a failed call). Sets *count to the number
   of faces and copies that many angles into the caller's rolls. Returns 0 on success; non-zero,
   copying nothing, when count is null or capacity is smaller than the number of faces (then
   *count still tells how many there are), or when rolls is null with faces to copy.
   Optional: programs look it up by name (GetProcAddress) and draw upright masks without it. */
ONDRIX_API int GetFaceRolls(float* rolls, int32_t capacity, int32_t* count);
typedef int (*GetFaceRollsFn)(float* rolls, int32_t capacity, int32_t* count);
#define ONDRIX_GET_FACE_ROLLS "GetFaceRolls"

/* A picture in the caller's memory: Width x Height pixels of 4 bytes, B, G, R, X, rows Stride
   bytes apart from the top (a 32-bit top-down DIB section). */
typedef struct TFacePicture {
    const uint8_t* Pixels;
    int32_t Width;
    int32_t Height;
    int32_t Stride;
} TFacePicture;

/* A face found by FindFaces: its box in the picture's pixels (fractions kept), the network's
   score (0..1) and the head's roll in degrees, positive clockwise on screen. */
typedef struct TFoundFace {
    float Left;
    float Top;
    float Right;
    float Bottom;
    float Score;
    float Roll;
} TFoundFace;

/* The faces in a picture the caller holds in memory (no file). With around null, every face in
   the whole picture, as DetectFaces finds them in ONDRIX_SNAPSHOT_FILE. With around, only the
   network on a square about twice that box's size centred on it, at that face's scale: the
   cheap look for a face seen there a moment ago (neighbours inside the square are reported too).
   Copies up to capacity faces into faces and sets *count to the number found. Returns 0 on
   success (also when capacity was too small: then *count tells how many there are); otherwise
   non-zero with error set to the message (UTF-8, cut to errorSize bytes) and *count 0.
   Optional: programs look it up by name (GetProcAddress). */
ONDRIX_API int FindFaces(const TFacePicture* picture, const TFaceRect* around, TFoundFace* faces, int32_t capacity,
                         int32_t* count, char* error, int32_t errorSize);
typedef int (*FindFacesFn)(const TFacePicture* picture, const TFaceRect* around, TFoundFace* faces,
                           int32_t capacity, int32_t* count, char* error, int32_t errorSize);
#define ONDRIX_FIND_FACES "FindFaces"

#ifdef __cplusplus
}
#endif

#endif
