#pragma once
// Resource identifiers shared by Tavvy.rc and the code.
#define IDI_TAVVY 1
// The About window's logo: PNG pictures with alpha, rendered for 96 dpi (115 x 148), 144 dpi
// (173 x 222) and 192 dpi (230 x 296).
#define IDR_LOGO 2
#define IDR_LOGO_144 3
#define IDR_LOGO_192 4
