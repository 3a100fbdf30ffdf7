/* Declarations in every form the public headers use; the fx_probe_ names
 * are not in the library and must all be reported, the others are. */
#define FX_PROBE_MACRO(x) FX_API int fx_probe_in_macro_is_not_a_declaration(x)

FX_API int fx_probe_function(int a, void (*callback)(void*));
FX_API unsigned char* fx_probe_returns_pointer(void);
FX_API void
    fx_probe_split_over_lines(int a,
                              int b);
FX_API extern int fx_probe_scalar;
FX_API extern unsigned fx_probe_array[30];
FX_API extern const int fx_probe_table[2][8];
extern FX_API const unsigned char* const fx_probe_pointer_table[4];
FX_API extern int fx_probe_first, fx_probe_second[2];
FX_API extern int (*fx_probe_hook)(int);
FX_API int fx_probe_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* FX_API int fx_probe_commented_out(void); */
// FX_API int fx_probe_line_comment(void);

/* Exported names in the same forms. */
FX_API extern unsigned gain_table[30];
FX_API extern int DC_REF;
FX_API int MatchData_7307(unsigned char* img, const void* p, const void* s, int on, int c, unsigned* dac);
