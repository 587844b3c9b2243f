// The shared views' cores and drawing functions: the progress bar as pixels, the context-menu
// gate on a test clock, the responder rules, the colour transformer and redraw requests.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "app/common/Views/DrawingFunctions.h"
#include "app/common/Views/IsEnableToTextColorTransformer.h"
#include "app/common/Views/RedProgressBar.h"
#include "app/common/Views/RespondersView.h"
#include "platform/foundation/executor.h"
#include "platform/sync/clock.h"

namespace zeph::app {
namespace {

using namespace std::chrono_literals;
using canvas::Canvas;
using canvas::Rect;

// Pixels read as alpha, red, green, blue from the top byte down; kNone is a pixel that nothing has
// drawn on.
constexpr uint32_t kBlack = 0xFF000000, kBlue = 0xFF0000FF, kRed = 0xFFFF0000, kNone = 0;

// Each column of row 1 of the canvas, by colour.
std::string columns(const Canvas& c) {
  std::string s;
  for (int x = 0; x < c.width(); ++x) {
    const uint32_t p = c.pixel(x, 1);
    // An unexpected colour, such as a blended edge, becomes '?' and so shows up in the failed
    // comparison.
    s += p == kBlack ? 'k' : p == kBlue ? 'b' : p == kRed ? 'r' : p == kNone ? '.' : '?';
  }
  return s;
}

std::string spans(std::initializer_list<std::pair<char, int>> parts) {
  std::string s;
  // For example {{'b', 2}, {'k', 1}} gives "bbk", the same form that columns returns.
  for (auto [c, n] : parts) s += std::string(n, c);
  return s;
}

TEST(RedProgressBar, DrawsValueAndRedSpanAsPixels) {
  struct Case {
    const char* name;
    double min, max, value;
    bool red;
    float redStart;
    Rect rect;
    std::string expected;  // columns of a 100-pixel canvas
  };
  const float nan = std::nanf("");
  // Expected widths follow (value - min) / (max - min) of the rectangle. With 10 to 110 at 90 the
  // bar fills 80 of 100 columns; a red start of 50 lies 40 columns in, so 40 are blue, 40 red and
  // 20 background. In the case beyond the maximum, value and red start both stop at the right
  // edge, which leaves no red span, and the 10 columns on each side of the rectangle stay undrawn.
  const Case cases[] = {
      {"empty range counts as 1",
       0,
       0,
       0.5,
       false,
       0,
       {0, 0, 100, 4},
       spans({{'b', 50}, {'k', 50}})},
      {"10 to 20 at 15 is half",
       10,
       20,
       15,
       false,
       0,
       {0, 0, 100, 4},
       spans({{'b', 50}, {'k', 50}})},
      {"red from 40 to the value 70",
       0,
       100,
       70,
       true,
       40,
       {0, 0, 100, 4},
       spans({{'b', 40}, {'r', 30}, {'k', 30}})},
      {"red from the value 20 to 40",
       0,
       100,
       20,
       true,
       40,
       {0, 0, 100, 4},
       spans({{'b', 20}, {'r', 20}, {'k', 60}})},
      {"value 0: red from the edge to 40",
       0,
       100,
       0,
       true,
       40,
       {0, 0, 100, 4},
       spans({{'r', 40}, {'k', 60}})},
      {"red start measured from the minimum",
       10,
       110,
       90,
       true,
       50,
       {0, 0, 100, 4},
       spans({{'b', 40}, {'r', 40}, {'k', 20}})},
      {"red disabled", 0, 100, 70, false, 40, {0, 0, 100, 4}, spans({{'b', 70}, {'k', 30}})},
      {"beyond the maximum stays inside the rectangle",
       0,
       100,
       150,
       true,
       130,
       {10, 0, 80, 4},
       spans({{'.', 10}, {'b', 80}, {'.', 10}})},
      {"below the minimum: background only",
       50,
       100,
       20,
       false,
       0,
       {10, 0, 80, 4},
       spans({{'.', 10}, {'k', 80}, {'.', 10}})},
      {"minimum not a number: range 1, nothing drawn but the background",
       std::nan(""),
       100,
       20,
       true,
       nan,
       {0, 0, 100, 4},
       spans({{'k', 100}})},
  };
  for (const Case& c : cases) {
    // A new bar and canvas for each case, so no colour or setting carries over from the one
    // before.
    RedProgressBar bar;
    bar.setMinValue(c.min);
    bar.setMaxValue(c.max);
    bar.setDoubleValue(c.value);
    bar.setEnableRedValue(c.red);
    bar.setRedStartValue(c.redStart);
    Canvas canvas(100, 4);
    bar.drawRect(c.rect, canvas);
    EXPECT_EQ(columns(canvas), c.expected) << c.name;
  }
}

TEST(RedProgressBar, ColoursFillHelpersAndShrink) {
  RedProgressBar bar;
  EXPECT_EQ(bar.backgroundColor(), (canvas::Color{0, 0, 0, 1}));
  EXPECT_EQ(bar.foregroundColor(), (canvas::Color{0, 0, 1, 1}));
  EXPECT_EQ(bar.redColor(), (canvas::Color{1, 0, 0, 1}));
  EXPECT_FALSE(bar.enableRedValue());
  EXPECT_EQ(bar.redStartValue(), 0.0f);
  bar.drawRectWithColor({1, 0, 0, 1}, {0, 0, 4, 4});  // no current canvas: nothing
  Canvas c(4, 4);
  // The helper draws on the thread's current canvas, which is c only inside the block. A rectangle
  // at x 1 with width 2 covers columns 1 and 2.
  CGContextDrawWithBlock(&c, [&] { bar.drawRectWithColor({1, 0, 0, 1}, {1, 0, 2, 4}); });
  EXPECT_EQ(columns(c), ".rr.");
  // With factor 2, x goes from 10 to 5 and the width from 20 to 40, while y and height stay.
  EXPECT_EQ(RedProgressBar::shrinkRect({10, 3, 20, 5}, 2), (Rect{5, 3, 40, 5}));
}

TEST(DrawingFunctions, CurrentCanvasPerThreadAndRestored) {
  Canvas a(2, 2), b(2, 2);
  EXPECT_EQ(CurrentCGContext(), nullptr);
  CGContextDrawWithBlock(&a, [&] {
    EXPECT_EQ(CurrentCGContext(), &a);
    CGContextDrawWithBlock(&b, [&] {
      EXPECT_EQ(CurrentCGContext(), &b);
      // A new thread starts with no current canvas even while this one is two blocks deep.
      std::thread([] { EXPECT_EQ(CurrentCGContext(), nullptr); }).join();
    });
    // Leaving the inner block brings back the outer canvas, not null.
    EXPECT_EQ(CurrentCGContext(), &a);
  });
  EXPECT_EQ(CurrentCGContext(), nullptr);
  EXPECT_EQ(CGGrayColor(0.25, 0.5), (canvas::Color{0.25, 0.25, 0.25, 0.5}));
  CGContextSetFillStrokeColorWithColor(&a, CGColor(0, 1, 0, 1));
  EXPECT_EQ(a.fillColor(), (canvas::Color{0, 1, 0, 1}));
  EXPECT_EQ(a.strokeColor(), (canvas::Color{0, 1, 0, 1}));
  CGContextSetFillStrokeColorWithColor(nullptr, CGColor(0, 1, 0, 1));  // nothing
}

TEST(DrawingFunctions, TextWithItsOwnColourOrTheCanvasColours) {
  auto face = canvas::FontRegistry::shared().fallbackFace();
  if (!face) GTEST_SKIP() << "no font installed";
  TextAttributes attributes{canvas::Font(face, 30), std::nullopt};
  // Counts exact matches only, so antialiased edge pixels are left out; the tests therefore ask
  // for more than 20 pixels rather than an exact number, which would depend on the font.
  auto inkOf = [](const Canvas& c, uint32_t colour) {
    int n = 0;
    for (int y = 0; y < c.height(); ++y)
      for (int x = 0; x < c.width(); ++x) n += c.pixel(x, y) == colour;
    return n;
  };
  Canvas c(80, 40);
  CGContextSetFillStrokeColorWithColor(&c, CGColor(1, 0, 0, 1));
  // No colour in the attributes, so the text takes the canvas's red; the second text, further
  // right, brings its own blue.
  CGContextDrawText(&c, "字", attributes, 2, 32);
  EXPECT_GT(inkOf(c, kRed), 20);
  attributes.foregroundColor = CGColor(0, 0, 1, 1);
  CGContextDrawText(&c, "字", attributes, 40, 32);
  EXPECT_GT(inkOf(c, kBlue), 20);
  EXPECT_EQ(c.fillColor(), (canvas::Color{1, 0, 0, 1}));  // the canvas's colour is kept
  // Nothing to compare here: a null canvas must simply be accepted.
  CGContextDrawText(nullptr, "字", attributes, 0, 0);
}

class MainExecutorTest : public ::testing::Test {
 protected:
  // The order of these members matters: each is built from the one before, and they are destroyed
  // in reverse, so scoped_ goes while main_ still exists.
  sync::TestClock clock_;
  foundation::ManualExecutor main_{clock_};
  foundation::ScopedMainExecutor scoped_{main_};
};

using MenuContextViewTest = MainExecutorTest;

// A click within 0.1 s of the menu closing is the one that closed it; a later one is handled;
// with the Control key the menu pops up whatever happened before.
TEST_F(MenuContextViewTest, GateAfterTheMenuCloses) {
  MenuContextView view;
  const MouseEvent plain, control{true};
  view.menuDidClose();
  // 50 ms is inside the 100 ms window, so the flag is still up for the clicks below.
  main_.advance(50ms);
  EXPECT_EQ(view.mouseDown(control), MenuContextView::MouseDown::PopUpMenu);
  // The Control click before this left the flag up; this plain click is ignored and lowers it, so
  // the next one passes.
  EXPECT_EQ(view.mouseDown(plain), MenuContextView::MouseDown::Ignored);
  EXPECT_EQ(view.mouseDown(plain), MenuContextView::MouseDown::PassedOn);  // once only
  view.menuDidClose();
  // Past the 100 ms, the timer has lowered the flag without any click.
  main_.advance(200ms);
  EXPECT_FALSE(view.needsHandleEvent());
  EXPECT_EQ(view.mouseDown(plain), MenuContextView::MouseDown::PassedOn);
  EXPECT_EQ(view.mouseDown(control), MenuContextView::MouseDown::PopUpMenu);
  view.menuDidClose();
  // Lowers the flag at once; the clock has not moved since the close, so the timer cannot have
  // done it.
  view.cancel();
  EXPECT_EQ(view.mouseDown(plain), MenuContextView::MouseDown::PassedOn);
}

TEST_F(MenuContextViewTest, SetsItselfAsTheMenusDelegateAndDropsItsTimerWhenFreed) {
  struct Menu : ContextMenu {
    MenuContextView* delegate = nullptr;
    // Records the delegate so that the test can compare it with the view.
    void setDelegate(MenuContextView* v) override { delegate = v; }
  };
  auto menu = std::make_shared<Menu>();
  {
    MenuContextView view;
    view.setMenu(menu);
    EXPECT_EQ(menu->delegate, &view);
    EXPECT_EQ(view.menu(), menu);
    view.menuDidClose();
    EXPECT_EQ(main_.timerCount(), 1u);
  }
  // The view's destructor cancelled its timer by tag, though only part of the 100 ms, none in
  // fact, had passed.
  EXPECT_EQ(main_.timerCount(), 0u);
  main_.advance(1s);
}

TEST(RespondersView, OnlyNoneChangesTheChain) {
  RespondersView view;
  Responder window, other;
  // The qualified call goes round the view's override, which would ignore a responder that is not
  // null.
  view.Responder::setNextResponder(&window);
  view.setNextResponder(&other);  // a window or any other responder: unchanged
  EXPECT_EQ(view.nextResponder(), &window);
  ViewController controller;
  view.setViewController(&controller);  // no effect
  EXPECT_EQ(view.viewController(), nullptr);
  // No controller is held, so null clears the view's own link to window.
  view.setNextResponder(nullptr);
  EXPECT_EQ(view.nextResponder(), nullptr);
  // With no controller held this changes nothing, and the destructor makes the same call.
  view.setViewController(nullptr);
  EXPECT_EQ(view.nextResponder(), nullptr);
}

TEST(IsEnableToTextColorTransformer, BlackForYesGrayOtherwise) {
  const IsEnableToTextColorTransformer t;
  EXPECT_FALSE(IsEnableToTextColorTransformer::allowsReverseTransformation());
  EXPECT_EQ(IsEnableToTextColorTransformer::transformedValueClass(), "Color");
  struct Case {
    foundation::Value value;
    bool yes;
  };
  // Covers booleans, an empty value, numbers and strings. 0.5 counts as yes, so it is not cut down
  // to 0 first. In " -007" the space, sign and zeros are passed over to reach the 7, while "000"
  // has no digit but zero and counts as no.
  const Case cases[] = {{true, true},   {false, false},  {foundation::Value(), false},
                        {1, true},      {0, false},      {0.5, true},
                        {"YES", true},  {" -007", true}, {"no", false},
                        {"000", false}, {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(t.transformedValue(c.value), c.yes ? IsEnableToTextColorTransformer::kBlack
                                                 : IsEnableToTextColorTransformer::kGray);
  }
}

using ViewTest = MainExecutorTest;

TEST_F(ViewTest, RedrawRequestsReachTheHandlerOnTheMainExecutor) {
  std::vector<Rect> asked;
  // Joined with && on every call, so a single call off the main executor leaves it false to the
  // end.
  bool onMain = true;
  {
    View view;
    view.setFrameSize({300, 200});
    // Captures by reference, so asked and onMain are declared outside the block and outlive the
    // view.
    view.setNeedsDisplayHandler([&](const Rect& r) {
      asked.push_back(r);
      onMain = onMain && main_.isCurrent();
    });
    view.setNeedsDisplay();
    // Joined before going on, so this request is queued after the whole-view one and the order
    // checked below is fixed.
    std::thread([&] { view.setNeedsDisplayInRect({1, 2, 3, 4}); }).join();
    EXPECT_TRUE(asked.empty());  // not before the main executor runs
    main_.runPending();
    ASSERT_EQ(asked.size(), 2u);
    // The whole view is its bounds: origin 0, 0 and the 300 by 200 frame size set above.
    EXPECT_EQ(asked[0], (Rect{0, 0, 300, 200}));
    EXPECT_EQ(asked[1], (Rect{1, 2, 3, 4}));
    // Left queued on purpose, to run only after the view has been destroyed.
    view.setNeedsDisplay();
    bool removed = false;
    view.setRemoveFromSuperviewHandler([&] { removed = true; });
    // Runs its handler directly, so removed is true without another runPending.
    view.removeFromSuperview();
    EXPECT_TRUE(removed);
  }
  main_.runPending();  // the view is gone: its request finds no handler
  // Still 2: the destructor emptied the handler that the third request looks up.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace zeph::app
