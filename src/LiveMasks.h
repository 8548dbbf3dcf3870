#pragma once
// "Follow Faces": while it is on, "Draw On Screen" keeps the masks on the faces of a moving
// screen. A follow thread snapshots the screen many times a second, follows the faces (the
// detector library's FindFaces) and draws their masks into a layer; the window's thread only
// shows that layer in a topmost, click-through window with per-pixel alpha over the masks on the
// primary screen, and the face count in the main window's caption.
#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/geometry.h"
#include "core/pixmap.h"
#include "core/unique_handle.h"
#include "win/handles.h"

namespace tavvy {

// A window owned by the program, destroyed on the thread that owns the LiveMasks.
using OwnedWindow = UniqueHandle<win::NullIsEmpty<HWND, &::DestroyWindow>>;

// Messages the follow thread posts to the main window; the main window hands them to
// LiveMasks::onMessage.
inline constexpr UINT WM_LIVE_LAYER = WM_APP + 40;    // a new layer (and its face count) is ready
inline constexpr UINT WM_LIVE_HIDE = WM_APP + 41;     // take the layer off the screen for a snapshot
inline constexpr UINT WM_LIVE_FAILED = WM_APP + 42;   // the follow thread stopped on an error
inline constexpr UINT WM_LIVE_SHOW = WM_APP + 43;     // the snapshot is taken: the masks may come back

class LiveMasks {
public:
    LiveMasks() = default;
    ~LiveMasks() { stop(); }
    LiveMasks(const LiveMasks&) = delete;
    LiveMasks& operator=(const LiveMasks&) = delete;

    // True when the detector library can follow faces (it has FindFaces).
    static bool available() noexcept;

    // Starts following (again, with fresh masks, when it already runs), with the mask choice as
    // it is now; the face count goes to mainWindow's caption. Throws tavvy::Error when the mask
    // window cannot be made.
    void start(HWND mainWindow, std::vector<std::string> maskList, bool randomMask, std::string maskName);
    // Stops the follow thread (it ends within its current detector call) and takes the masks off
    // the screen. Does nothing when not following.
    void stop() noexcept;
    bool running() const noexcept { return thread_.joinable(); }

    // While a Suspension lives, the mask window stays off the screen (for "Capture").
    class Suspension {
    public:
        explicit Suspension(LiveMasks& live) noexcept;
        ~Suspension();
        Suspension(const Suspension&) = delete;
        Suspension& operator=(const Suspension&) = delete;

    private:
        LiveMasks& live_;
    };

    // The main window's messages from the follow thread; true when it was one of them.
    bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // What the window's thread and the follow thread share (LiveMasks.cpp).
    struct Shared;

private:
    void show() noexcept;
    void hide() noexcept;

    HWND mainWindow_ = nullptr;
    OwnedWindow window_;            // the mask window
    win::Bitmap bitmap_;            // its pixels (32-bit DIB section, premultiplied alpha)
    uint8_t* bits_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    IntRect drawn_{};               // the pixels of the layer that may hold masks
    bool excluded_ = false;         // the system leaves the mask window out of snapshots
    bool visible_ = false;
    int suspended_ = 0;
    bool hasLayer_ = false;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace tavvy
