#pragma once

// libmdb 1.0.0 includes glib inside extern "C"; pulling glib and iconv in first keeps C++
// templates out of C linkage. Include libmdb only through this header.
#include <glib.h>
#include <iconv.h>
#include <mdbtools.h>
