// The caption decoder draws only through SubtitleRendererInterface (a record of 41 callbacks with
// a context) and hands finished screens to the application through SubtitleDrawableInterface.
#pragma once

#include <cstdint>

// A forward declaration is enough because only pointers to the field pass through here.
class SubtitleField;

// Tells which member of SubtitleTiming counts: time for Time, stm for STM, neither for Now.
enum SubtitleTimingKind : int32_t {
  SubtitleTiming_Time = 0,  // time given (the application passes microseconds)
  SubtitleTiming_STM = 1,   // the statement's STM (BCD hours, minutes, seconds, milliseconds)
  SubtitleTiming_Now = 2,   // draw at once
};

// A default-built value means draw at once, so a caller fills time or stm only after choosing the
// matching kind.
struct SubtitleTiming {
  int32_t kind = SubtitleTiming_Now;
  int64_t time = 0;
  uint8_t stm[5] = {0, 0, 0, 0, 0};
};

// Implemented by the application. The field arrives const and still belongs to the renderer, which
// goes on changing it, so an implementation that needs the screen after Update returns has to take
// what it needs during the call.
class SubtitleDrawableInterface {
 public:
  virtual ~SubtitleDrawableInterface() = default;
  virtual void Update(const SubtitleTiming* timing, const SubtitleField* field) = 0;
};

// A colour number within a palette, not a finished colour; the renderer combines it with the
// palette chosen by setColorPalette.
typedef uint8_t SubtitleColourSet;

// The values match flashing_mode in SubtitleAttribute, where flcStart's mode is stored unchanged.
enum FlcStartMode : int32_t {
  FlcStartMode_Inverted = 1,
  FlcStartMode_Normal = 2,
};

// Strips the parentheses around a parameter or argument list. The lists in the table start with
// their own comma, so they can follow the context directly: (, int32_t font) becomes , int32_t
// font, while () becomes nothing and leaves the context as the sole parameter. An entry written
// without the leading comma would not compile.
#define SRI_UNPAREN(...) __VA_ARGS__
// name, parameters after the context, arguments after the context
#define SUBTITLE_RENDERER_CALLBACKS(X)                                                           \
  X(getLatency, (, uint32_t * latency), (, latency))                                             \
  X(initializeManagement, (), ())                                                                \
  X(initializeSubtitle, (), ())                                                                  \
  X(initializeText, (), ())                                                                      \
  X(clearDisplay, (), ())                                                                        \
  X(setFormat, (, int32_t width, int32_t height, bool vertical, bool oneseg),                    \
    (, width, height, vertical, oneseg))                                                         \
  X(drawCharacter, (, const uint8_t* bytes, uint8_t length, bool non_spacing),                   \
    (, bytes, length, non_spacing))                                                              \
  X(drawDrcs,                                                                                    \
    (, int32_t height, int32_t width, int32_t bits_per_pixel, const uint8_t* pattern,            \
     uint32_t length),                                                                           \
    (, height, width, bits_per_pixel, pattern, length))                                          \
  X(drawMosaic, (, const uint8_t* bytes, uint8_t length, int32_t type), (, bytes, length, type)) \
  X(drawSP, (), ())                                                                              \
  X(drawDEL, (), ())                                                                             \
  X(setFontSize, (, int32_t size), (, size))                                                     \
  X(setForegroundColour, (, SubtitleColourSet colour), (, colour))                               \
  X(setAPR, (), ())                                                                              \
  X(flcStart, (, int32_t mode), (, mode))                                                        \
  X(flcEnd, (), ())                                                                              \
  X(setForegroundMediumColour, (, SubtitleColourSet colour), (, colour))                         \
  X(setBackgroundMediumColour, (, SubtitleColourSet colour), (, colour))                         \
  X(setBackgroundColour, (, SubtitleColourSet colour), (, colour))                               \
  X(setRasterColour, (, uint8_t colour), (, colour))                                             \
  X(moveCaret, (, int32_t rows, int32_t columns), (, rows, columns))                             \
  X(setCaret, (, int32_t row, int32_t column), (, row, column))                                  \
  X(setColorPalette, (, uint8_t palette), (, palette))                                           \
  X(setCaretPosition, (, int32_t x, int32_t y), (, x, y))                                        \
  X(setDisplaySize, (, int32_t width, int32_t height), (, width, height))                        \
  X(setDisplayPosition, (, int32_t x, int32_t y), (, x, y))                                      \
  X(setFontDotSize, (, int32_t width, int32_t height), (, width, height))                        \
  X(setWordInterval, (, int32_t interval), (, interval))                                         \
  X(setColumnInterval, (, int32_t interval), (, interval))                                       \
  X(setFont, (, int32_t font), (, font))                                                         \
  X(setFontDecoration, (, uint8_t ornament, uint8_t colour), (, ornament, colour))               \
  X(setRepeat, (, uint8_t count), (, count))                                                     \
  X(setUnderline, (, uint8_t on), (, on))                                                        \
  X(setSurrounding, (, uint8_t highlight), (, highlight))                                        \
  X(setPatternPole, (, uint8_t polarity), (, polarity))                                          \
  X(setScroll, (, uint8_t mode, int32_t speed), (, mode, speed))                                 \
  X(playInternalSound, (, int32_t sound), (, sound))                                             \
  X(drawBitmap, (, const uint8_t* bytes, uint32_t length), (, bytes, length))                    \
  X(draw, (, const SubtitleTiming* timing), (, timing))                                          \
  X(updateFlashing, (, const SubtitleTiming* timing), (, timing))                                \
  X(updateScroll, (, const SubtitleTiming* timing, uint64_t time), (, timing, time))

// Makes one function type per table entry. For setFont it yields SubtitleRenderer_setFontFunc, an
// int function taking void* context, int32_t font. The result is an int so that the forwarders can
// report -1 and drawBitmap can report 1.
#define SRI_TYPEDEF(name, params, args) \
  typedef int (*SubtitleRenderer_##name##Func)(void* context SRI_UNPAREN params);
SUBTITLE_RENDERER_CALLBACKS(SRI_TYPEDEF)
#undef SRI_TYPEDEF

struct SubtitleRendererInterface {
  // Handed back as the first argument of each callback. The record does not own it, so it must
  // stay valid as long as callbacks can be made.
  void* context;
// The fields take the bare callback names, which lets the forwarders reach them as r->name.
#define SRI_FIELD(name, params, args) SubtitleRenderer_##name##Func name;
  // Fields, create parameters and forwarders all follow the table, so adding, removing or moving
  // an entry changes the create call too, and the argument list of each caller must be changed to
  // match.
  SUBTITLE_RENDERER_CALLBACKS(SRI_FIELD)
#undef SRI_FIELD
};

// The comma comes first because each callback parameter follows the context, so the list needs no
// special case for its last entry.
#define SRI_PARAM(name, params, args) , SubtitleRenderer_##name##Func name
// A record filled in callback order; null when memory is exhausted.
SubtitleRendererInterface* SubtitleRendererInterface_create(
    void* context SUBTITLE_RENDERER_CALLBACKS(SRI_PARAM));
#undef SRI_PARAM
// Frees the record alone, neither context nor drawable. A null record is accepted, as delete
// ignores null.
void SubtitleRendererInterface_delete(SubtitleRendererInterface* renderer);

// Forwarders: SubtitleRendererInterface_getLatency(renderer, ...) and so on.
#define SRI_FORWARD_DECL(name, params, args) \
  int SubtitleRendererInterface_##name(      \
      const SubtitleRendererInterface* renderer SRI_UNPAREN params);
// Callers use these rather than the function pointers, since a forwarder supplies the context and
// checks for null. A negative result means nothing was called, while 0 or above comes from the
// callback itself in the screen-model renderer.
SUBTITLE_RENDERER_CALLBACKS(SRI_FORWARD_DECL)
#undef SRI_FORWARD_DECL
