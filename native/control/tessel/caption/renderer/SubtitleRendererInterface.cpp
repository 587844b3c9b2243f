/*
 * Builds, frees and calls through the callback record, with the parameters, assignments and
 * forwarders all generated from SUBTITLE_RENDERER_CALLBACKS, so a new entry there needs no edit
 * here.
 */
#include "SubtitleRendererInterface.h"

#include <new>

#define SRI_PARAM(name, params, args) , SubtitleRenderer_##name##Func name
// Parameter and field share the callback's name, so r-> is what tells them apart.
#define SRI_ASSIGN(name, params, args) r->name = name;
SubtitleRendererInterface* SubtitleRendererInterface_create(
    void* context SUBTITLE_RENDERER_CALLBACKS(SRI_PARAM)) {
  auto* r = new (std::nothrow) SubtitleRendererInterface{};
  if (!r) return nullptr;
  r->context = context;
  SUBTITLE_RENDERER_CALLBACKS(SRI_ASSIGN)
  return r;
}
#undef SRI_ASSIGN
#undef SRI_PARAM

// The context is left alone; its owner frees it.
void SubtitleRendererInterface_delete(SubtitleRendererInterface* renderer) { delete renderer; }

// A missing record or callback gives -1.
#define SRI_FORWARD(name, params, args)                                                         \
  int SubtitleRendererInterface_##name(const SubtitleRendererInterface* r SRI_UNPAREN params) { \
    if (!r || !r->name) return -1;                                                              \
    return r->name(r->context SRI_UNPAREN args);                                                \
  }
SUBTITLE_RENDERER_CALLBACKS(SRI_FORWARD)
#undef SRI_FORWARD
