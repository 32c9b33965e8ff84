#pragma once
#include "app/CommandLine.h"

// vl-tool --geotag FILE [--edges TOP,BOTTOM,LEFT,RIGHT]: with --edges writes
// the map's geo-reference into the JPEG file as the navigation window's
// "GeoTag..." does, without it prints the one the file holds. No windows, no
// display; errors on standard error. Returns the exit status, 0 on success.
int RunHeadlessGeoTag(const CommandLine& cl);
