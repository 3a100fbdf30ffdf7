/* Marks a declaration as part of the library's exported interface. The
 * linker version script (the files under exports/) decides what is really exported;
 * this only lifts the symbol out of the default hidden visibility. */
#ifndef FX_EXPORT_H
#define FX_EXPORT_H
#define FX_API __attribute__((visibility("default")))
#endif
