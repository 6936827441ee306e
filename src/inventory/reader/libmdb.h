#pragma once

// libmdb 1.0.0 includes glib inside extern "C"; pulling glib and iconv in first keeps C++
// templates out of C linkage. A libmdb built without glib (as for Windows) brings its own plain C
// stand-in instead, and one built without iconv needs no iconv.h. Include libmdb only through this
// header.
#if __has_include(<glib.h>)
#include <glib.h>
#endif
#if __has_include(<iconv.h>)
#include <iconv.h>
#endif
#include <mdbtools.h>
