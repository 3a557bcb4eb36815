// The loader's two entries, as gdk-pixbuf finds them in the module file
// and as the fuzz target calls them: fill_vtable sets the load functions,
// fill_info describes the format (name, magic, MIME type, extension).
// Include it before any other header of gdk-pixbuf's: it asks for their
// loaders' side.
#pragma once

#ifndef GDK_PIXBUF_ENABLE_BACKEND
#define GDK_PIXBUF_ENABLE_BACKEND  // GdkPixbufModule and GdkPixbufFormat's fields
#endif
#include <gdk-pixbuf/gdk-pixbuf-io.h>

extern "C" {
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);
}
