// The loader's two entries, as gdk-pixbuf finds them in the module file
// (and as the fuzz target calls them): fill_vtable sets the load functions,
// fill_info describes the format (name, magic, MIME type, extension).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf-io.h>

extern "C" {
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);
}
