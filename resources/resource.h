#pragma once
// Resource identifiers shared by Tavvy.rc and the code.
#define IDI_TAVVY 1
// The About window's logo: a PNG picture with alpha, 115 x 148.
#define IDR_LOGO 2
