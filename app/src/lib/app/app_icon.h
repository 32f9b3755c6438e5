#pragma once
// The app's icon, drawn from its shapes at any size (window icon and the installed theme icons).
#include <string>

// size x size RGBA pixels, rows top to bottom: a nearly black rounded square; in light green a
// dot at the lower left, joined by a thin line to a ring with a centre dot at the upper right.
std::string draw_app_icon(int size);
