#pragma once
// Resource identifiers shared by Tavvy.rc and the code.
#define IDI_TAVVY 1
