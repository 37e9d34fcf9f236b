// The window offscreen at the host's size and the design scales it supports: the cards' headers
// keep their title, subtitle and status dot apart, and every text the view can show stays inside
// its box; captions and pills show whole, shrunk when they must be.

#include <QRectF>
#include <QSet>
#include <functional>

#include "desktop/view.hpp"
#include "full_dashboard.hpp"
#include "window_fixture.hpp"

namespace kiv::desktop::test {
namespace {

using Layout = WindowTest;

// The host's window, and the smallest and largest design scales.
const QSize kSizes[] = {QSize(1800, 1125), QSize(1440, 900), QSize(2304, 1440)};

const char* const kCards[] = {"agents_card", "devices_card",      "activity_card",   "task_card",
                              "chat_card",   "notification_card", "transcripts_card"};

// Texts from other devices and agents, of any length: they are elided inside their boxes.
const QSet<QString> kElidedContent = {"row_name", "notice_line", "transcript_line"};

// An item's box in design pixels.
QRectF design_box(QQuickItem* item, QQuickItem* area) {
  return item->mapRectToItem(area, QRectF(0, 0, item->width(), item->height()));
}

std::string name_of(QQuickItem* text) {
  return (text->objectName().isEmpty() ? QString("(unnamed)") : text->objectName()).toStdString() + " \"" +
         text->property("text").toString().toStdString() + "\"";
}

// Every visible text of the window, but those that clip what overflows them.
std::vector<QQuickItem*> shown_texts(QQuickItem* at) {
  std::vector<QQuickItem*> out;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
    if (!i->isVisible()) return;
    if (i->inherits("QQuickText") && !i->clip() && !i->property("text").toString().isEmpty())
      out.push_back(i);
    for (QQuickItem* c : i->childItems()) walk(c);
  };
  walk(at);
  return out;
}

TEST_F(Layout, EachCardsTitleSubtitleAndStatusDotKeepApart) {
  QQuickItem* area = item("design_area");
  // The transcripts card's subtitle at its longest.
  window->set_text(TextProperty::voice_session_text, "SERVICE OFFLINE");
  for (QSize size : kSizes) {
    root->resize(size);
    for (const char* page : {"VOICE", "TASKS"}) {  // the two faces of the bottom-right place
      window->set_text(TextProperty::current_page, page);
      QCoreApplication::processEvents();
      for (const char* name : kCards) {
        SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height() << " " << name);
        QObject* card = find(name);
        auto* title = qobject_cast<QQuickItem*>(find("card_title", card));
        auto* subtitle = qobject_cast<QQuickItem*>(find("card_subtitle", card));
        auto* dot = qobject_cast<QQuickItem*>(find("card_status_dot", card));
        ASSERT_TRUE(title && subtitle && dot);
        if (!title->isVisible()) continue;
        QRectF t = design_box(title, area);
        QRectF s = design_box(subtitle, area);
        QRectF d = design_box(dot, area);
        EXPECT_FALSE(t.intersects(s)) << "title " << t.y() << "+" << t.height() << ", subtitle " << s.y();
        EXPECT_FALSE(t.intersects(d));
        EXPECT_FALSE(s.intersects(d));
        // The texts are drawn inside those boxes.
        for (QQuickItem* text : {title, subtitle}) {
          EXPECT_LE(text->property("contentHeight").toDouble(), text->height()) << name_of(text);
          EXPECT_LE(text->property("contentWidth").toDouble(), text->width()) << name_of(text);
          EXPECT_FALSE(text->property("truncated").toBool()) << name_of(text);
        }
      }
    }
  }
}

TEST_F(Layout, EveryTextOfEachViewStateFitsItsBox) {
  QQuickItem* area = item("design_area");
  for (const auto& state : view_states()) {
    for (const char* page : {"VOICE", "TASKS"}) {
      DesktopState desktop;
      desktop.page = page;
      desktop.paused = std::string_view(page) == "TASKS";
      apply_view(*window, build_view(state.snapshot, desktop));
      for (QSize size : kSizes) {
        root->resize(size);
        QCoreApplication::processEvents();
        SCOPED_TRACE(::testing::Message()
                     << state.name << ", " << page << ", " << size.width() << "x" << size.height());
        auto texts = shown_texts(area);
        EXPECT_GT(texts.size(), 40u);
        for (QQuickItem* text : texts) {
          // Inside its box, whatever it says.
          EXPECT_LE(text->property("contentWidth").toDouble(), text->width() + 0.01) << name_of(text);
          EXPECT_LE(text->property("contentHeight").toDouble(), text->height() + 0.01) << name_of(text);
          // And whole, but for the content elided by design.
          if (!kElidedContent.contains(text->objectName())) {
            EXPECT_FALSE(text->property("truncated").toBool()) << name_of(text);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kiv::desktop::test
