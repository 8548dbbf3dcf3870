#pragma once
// The About window: logo, name and version, the credit for the face detector's library, and a
// link to the maker's web site. Created hidden at start-up, shown from the mask menu.
#include <windows.h>

#include "win/handles.h"
#include "win/window.h"

namespace tavvy {

// The maker's web address as the link shows it; the link opens it over https.
inline constexpr wchar_t kMakerAddress[] = L"www.tavvy-project.org";

enum AboutFormControl : int {
    Image1Id = 201,
    VersionLabelId = 202,
    Label1Id = 203,
    Label2Id = 204,
    OrvaneLinkId = 205,
};

win::WindowDescription aboutFormDescription();

class TAboutForm : public win::Window {
public:
    TAboutForm();
    // Creates the window hidden, owned by owner (it stays above it and has no taskbar button).
    void createWindow(HWND owner);
    // Shows the window centred over the given window and brings it to the front, even when it
    // is already shown somewhere else.
    void showCentredOver(HWND window);

protected:
    void onCreate() override;
    void onDpiChanged() override;  // the logo, rendered for the new dpi
    bool onNotify(const NMHDR& header, LRESULT& result) override;

private:
    friend LRESULT CALLBACK linkSubclass(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    void OrvaneLinkClick();

    win::WindowDescription description_;
    win::Bitmap logo_;
    bool linkPressed_ = false;
};

}  // namespace tavvy
