/*
 * Allocates the template container zero-filled, so parts never filled in stay null, and frees it
 * together with the value, fine and pixel arrays it owns.
 */
#include "fx_alloc.h"
#include "qv_template_container.h"
#include "qv_template_container_layout.h"

extern "C" {

qv_template_container_t* qv_template_container_alloc(void) {
    return static_cast<qv_template_container_t*>(fx_calloc(1, sizeof(qv_template_container_t)));
}

void qv_template_container_free(qv_template_container_t* c) {
    if (c == nullptr) return;
    fx_free(c->zonal_quality.values);
    fx_free(c->orientation.values);
    fx_free(c->orientation.fine);
    fx_free(c->frequency.values);
    fx_free(c->frequency.fine);
    fx_free(c->debug_pixels);
    fx_free(c);
}

}  // extern "C"
