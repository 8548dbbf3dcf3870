#include "LiveMasks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

#include "Masking.h"
#include "core/error.h"
#include "detector/DetectFaces.h"
#include "follow/follow_loop.h"
#include "follow/follower.h"
#include "follow/mask_layer.h"
#include "masking/draw_masks.h"
#include "masking/masks.h"
#include "win/files.h"
#include "win/screen.h"
#include "win/screen_grab.h"
#include "win/text.h"
#include "win/trace.h"

namespace tavvy {

namespace {

// FindFaces of the library DetectFaces was bound from; null when it has none.
FindFacesFn findFacesFunction() noexcept {
    static const FindFacesFn found = [] {
        HMODULE detector = nullptr;
        if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&DetectFaces)), &detector))
            return FindFacesFn{nullptr};
        return reinterpret_cast<FindFacesFn>(reinterpret_cast<void*>(::GetProcAddress(detector, ONDRIX_FIND_FACES)));
    }();
    return found;
}

// The detector library's FindFaces as the follow loop's face source.
class LibraryFaces final : public follow::FaceSource {
public:
    std::vector<detector::Face> whole(const Pixmap& picture) override { return find(picture, nullptr); }
    std::vector<detector::Face> around(const Pixmap& picture, const RectF& lastBox) override {
        const IntRect r = follow::wholePixels(lastBox);
        const TFaceRect around{r.left, r.top, r.right, r.bottom};
        return find(picture, &around);
    }

private:
    std::vector<detector::Face> find(const Pixmap& picture, const TFaceRect* around) {
        const TFacePicture p{picture.bgra.data(), picture.width, picture.height, picture.width * 4};
        for (;;) {
            int32_t count = 0;
            char error[1024] = {};
            if (findFacesFunction()(&p, around, found_.data(), static_cast<int32_t>(found_.size()), &count, error,
                                    sizeof error) != 0) {
                error[sizeof error - 1] = '\0';
                throw Error(error[0] ? error : "The face detector failed");
            }
            if (count < 0) count = 0;
            if (static_cast<std::size_t>(count) > found_.size()) {  // more faces than room: ask again
                found_.resize(static_cast<std::size_t>(count));
                continue;
            }
            std::vector<detector::Face> faces(static_cast<std::size_t>(count));
            for (std::size_t i = 0; i < faces.size(); ++i) {
                const TFoundFace& f = found_[i];
                faces[i].box = follow::wholePixels({f.Left, f.Top, f.Right, f.Bottom});
                faces[i].score = f.Score;
                faces[i].roll = f.Roll;
            }
            return faces;
        }
    }
    std::vector<TFoundFace> found_ = std::vector<TFoundFace>(64);
};

// SetWindowDisplayAffinity(WDA_EXCLUDEFROMCAPTURE): Windows 10 2004 and later leave the window
// out of every snapshot. False where the system lacks it or refuses (older systems, Wine).
bool excludeFromCapture(HWND window) noexcept {
    using Fn = BOOL(WINAPI*)(HWND, DWORD);
    constexpr DWORD kExcludeFromCapture = 0x11;
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    const auto fn =
        user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(user32, "SetWindowDisplayAffinity")))
               : nullptr;
    return fn != nullptr && fn(window, kExcludeFromCapture) != FALSE;
}

// The mask window never takes the mouse: clicks go to the window under it.
LRESULT CALLBACK maskWindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCHITTEST) return HTTRANSPARENT;
    if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

const wchar_t* maskWindowClass() {
    static const ATOM atom = [] {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = &maskWindowProcedure;
        c.hInstance = ::GetModuleHandleW(nullptr);
        c.lpszClassName = L"TavvyLiveMasks";
        return ::RegisterClassExW(&c);
    }();
    if (atom == 0) throw Error("Out of system resources");
    return L"TavvyLiveMasks";
}

std::atomic<LPARAM> gSession{0};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// What the two threads share: the stop flag, the layer handed over, the hiding handshake.
struct LiveMasks::Shared {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool hidden = false;   // the window's thread took the mask window off the screen
    bool shown = false;    // the window's thread put it back
    Pixmap ready;          // the newest layer, not yet shown
    IntRect readyDrawn{};  // its pixels that may hold masks
    bool fresh = false;
    std::size_t faces = 0;
    std::string error;

    HWND mainWindow = nullptr;
    LPARAM session = 0;
    bool excluded = false;
    std::vector<std::string> maskList;
    bool randomMask = true;
    std::string maskName;

    // Waits `seconds` or until told to stop; false when stopping.
    bool pause(double seconds) {
        std::unique_lock<std::mutex> l(lock);
        return !wake.wait_for(l, std::chrono::duration<double>(std::max(seconds, 0.0)), [&] { return stop; });
    }
    // Asks the window's thread to take the masks off the screen and waits until it has (or a
    // second has passed); false when stopping.
    bool hideMasks() { return ask(WM_LIVE_HIDE, hidden); }
    // Asks the window's thread to put the masks back and waits until it has (or a second has
    // passed): the follow loop counts the wait as time the masks were off the screen. False when
    // stopping.
    bool showMasks() { return ask(WM_LIVE_SHOW, shown); }
    // Posts `message` to the window's thread and waits until it sets `done` (answer()), a second
    // has passed, or following stops; false when stopping.
    bool ask(UINT message, bool& done) {
        std::unique_lock<std::mutex> l(lock);
        done = false;
        ::PostMessageW(mainWindow, message, 0, session);
        wake.wait_for(l, std::chrono::seconds(1), [&] { return stop || done; });
        return !stop;
    }
    // The window's thread has done what ask() asked.
    void answer(bool& done) {
        {
            std::lock_guard<std::mutex> l(lock);
            done = true;
        }
        wake.notify_all();
    }
    void publish(Pixmap& layer, const IntRect& drawn, std::size_t count) {
        {
            std::lock_guard<std::mutex> l(lock);
            std::swap(ready, layer);
            readyDrawn = drawn;
            fresh = true;
            faces = count;
        }
        ::PostMessageW(mainWindow, WM_LIVE_LAYER, 0, session);
    }
    void fail(const std::string& message) noexcept {
        try {
            std::lock_guard<std::mutex> l(lock);
            error = message;
        } catch (...) {}
        ::PostMessageW(mainWindow, WM_LIVE_FAILED, 0, session);
    }
};

namespace {

void followLoop(const std::shared_ptr<LiveMasks::Shared>& s);

}  // namespace

bool LiveMasks::available() noexcept { return findFacesFunction() != nullptr; }

void LiveMasks::start(HWND mainWindow, std::vector<std::string> maskList, bool randomMask, std::string maskName) {
    stop();
    mainWindow_ = mainWindow;
    width_ = ::GetSystemMetrics(SM_CXSCREEN);
    height_ = ::GetSystemMetrics(SM_CYSCREEN);
    if (!checkedImageBytes(width_, height_, 4)) throw Error("Out of system resources");
    // Made small and hidden: show() puts it over the masks (never over the whole screen).
    window_ = OwnedWindow(::CreateWindowExW(
        WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TOPMOST, maskWindowClass(), L"",
        WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr));
    if (!window_) throw Error("Out of system resources");
    BITMAPINFO info{};
    info.bmiHeader = win::topDownHeader(width_, height_, 32);
    void* bits = nullptr;
    bitmap_ = win::Bitmap(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap_ || bits == nullptr) {
        window_.reset();
        throw Error("Out of system resources");
    }
    bits_ = static_cast<uint8_t*>(bits);
    excluded_ = excludeFromCapture(window_.get());

    auto shared = std::make_shared<Shared>();
    shared->mainWindow = mainWindow_;
    shared->session = ++gSession;
    shared->excluded = excluded_;
    shared->maskList = std::move(maskList);
    shared->randomMask = randomMask;
    shared->maskName = std::move(maskName);
    shared_ = shared;
    thread_ = std::thread([shared] { followLoop(shared); });
}

void LiveMasks::stop() noexcept {
    if (!shared_ && !window_) return;
    win::CommandTrace trace("Stop following");
    if (shared_) {
        {
            std::lock_guard<std::mutex> l(shared_->lock);
            shared_->stop = true;
        }
        shared_->wake.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    trace.phase("follow thread");
    shared_.reset();
    window_.reset();  // the masks leave the screen with their window
    trace.phase("mask window");
    bitmap_.reset();
    bits_ = nullptr;
    drawn_ = {};
    visible_ = hasLayer_ = false;
}

void LiveMasks::show() noexcept {
    if (!window_ || !bits_ || suspended_ > 0) return;
    RECT work{0, 0, width_, height_};
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) work = RECT{0, 0, width_, height_};
    const IntRect r = follow::layerWindowRect(drawn_, {work.left, work.top, work.right, work.bottom});
    if (r.width() <= 0 || r.height() <= 0) {  // no mask on the screen
        hide();
        return;
    }
    const win::WindowDC screen = win::windowDC(nullptr);
    const win::MemoryDC memory = win::memoryDC(screen.get());
    if (!screen || !memory) return;
    const win::SelectedObject select(memory.get(), bitmap_.get());
    if (!select.ok()) return;
    // The window moves over the masks with their new pixels, then (when it was hidden) comes back
    // above every other topmost window.
    POINT origin{r.left, r.top};
    SIZE size{r.width(), r.height()};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::UpdateLayeredWindow(window_.get(), screen.get(), &origin, &size, memory.get(), &origin, 0, &blend, ULW_ALPHA);
    if (!visible_) {
        ::SetWindowPos(window_.get(), HWND_TOPMOST, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        visible_ = true;
    }
}

// Hidden outright: a window that never covers the whole work area is one Wine keeps from the
// window manager, and hides at once.
void LiveMasks::hide() noexcept {
    if (window_ && visible_)
        ::SetWindowPos(window_.get(), nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
    visible_ = false;
}

LiveMasks::Suspension::Suspension(LiveMasks& live) noexcept : live_(live) {
    ++live_.suspended_;
    if (!live_.excluded_) live_.hide();  // a snapshot would otherwise show the masks
}

LiveMasks::Suspension::~Suspension() {
    if (--live_.suspended_ == 0 && live_.hasLayer_) live_.show();
}

bool LiveMasks::onMessage(UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    if (message != WM_LIVE_LAYER && message != WM_LIVE_HIDE && message != WM_LIVE_FAILED && message != WM_LIVE_SHOW)
        return false;
    result = 0;
    // Messages of a session that has ended are dropped.
    if (!shared_ || lParam != shared_->session) return true;
    Shared& s = *shared_;
    if (message == WM_LIVE_HIDE) {
        hide();
        s.answer(s.hidden);
        return true;
    }
    if (message == WM_LIVE_SHOW) {
        if (hasLayer_) show();  // the masks as they were, until the new ones are ready
        s.answer(s.shown);
        return true;
    }
    if (message == WM_LIVE_FAILED) {
        std::string error;
        {
            std::lock_guard<std::mutex> l(s.lock);
            error = s.error;
        }
        stop();
        throw Error(error);
    }
    std::size_t faces = 0;
    {
        std::lock_guard<std::mutex> l(s.lock);
        if (!s.fresh) return true;
        s.fresh = false;
        faces = s.faces;
        drawn_ = {};
        if (s.ready.width == width_ && s.ready.height == height_ && bits_) {
            drawn_ = intersection(s.readyDrawn, IntRect{0, 0, width_, height_});
            const std::size_t stride = 4 * static_cast<std::size_t>(width_);
            for (int32_t y = drawn_.top; y < drawn_.bottom && drawn_.width() > 0; ++y)
                std::memcpy(bits_ + y * stride + 4 * static_cast<std::size_t>(drawn_.left), s.ready.at(drawn_.left, y),
                            4 * static_cast<std::size_t>(drawn_.width()));
        }
    }
    hasLayer_ = true;
    show();
    const std::wstring caption = win::widen(faceCountCaption(faces));
    wchar_t now[64] = {};
    ::GetWindowTextW(mainWindow_, now, 64);
    if (caption != now) ::SetWindowTextW(mainWindow_, caption.c_str());
    return true;
}

namespace {

// The follow loop's system: snapshots of the screen, and the window's thread through Shared.
class ThreadHost final : public follow::FollowHost {
public:
    explicit ThreadHost(LiveMasks::Shared& s) : s_(s), start_(std::chrono::steady_clock::now()) {}
    void snapshot(Pixmap& frame) override { grab_.take(frame); }
    bool hideMasks() override { return s_.hideMasks(); }
    bool showMasks() override { return s_.showMasks(); }
    bool pause(double seconds) override { return s_.pause(seconds); }
    double now() override { return secondsSince(start_); }
    void publish(Pixmap& layer, const IntRect& drawn, std::size_t faces) override { s_.publish(layer, drawn, faces); }
    void phase(const char* name) override { win::tracePhase(name); }

private:
    LiveMasks::Shared& s_;
    win::ScreenGrab grab_;
    std::chrono::steady_clock::time_point start_;
};

void followLoop(const std::shared_ptr<LiveMasks::Shared>& shared) {
    LiveMasks::Shared& s = *shared;
    try {
        ThreadHost host(s);
        LibraryFaces source;
        Random rng;
        const MaskChoice choice{s.maskList, s.randomMask, s.maskName};
        follow::Follower follower(source, [&] { return chooseMaskFor(choice, rng); });
        MaskPictures pictures(readMaskFile);
        follow::FollowLoop loop(host, follower, pictures, s.excluded);
        for (;;) {
            win::CommandTrace trace("Follow");  // with TAVVY_TRACE=1, each update's phases
            if (!loop.step()) return;
        }
    } catch (const Error& e) {
        s.fail(e.message());
    } catch (const std::bad_alloc&) {
        s.fail("Out of memory while following faces");
    } catch (const std::exception& e) {
        s.fail(e.what());
    } catch (...) {
        s.fail("Following faces failed");
    }
}

}  // namespace

}  // namespace tavvy
