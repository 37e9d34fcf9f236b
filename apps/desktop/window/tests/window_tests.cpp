// The window offscreen: the design's scale and place, what the user's clicks and keys raise, the
// rows the host's lists become, plain texts and what a screen reader meets.

#include <QAccessible>
#include <QTest>
#include <cmath>
#include <thread>

#include "window_fixture.hpp"

namespace kiv::desktop::test {
namespace {

using Window = WindowTest;

constexpr int kPlainText = 0;  // Text.PlainText

TEST_F(Window, TheDesignIsScaledBetweenOneAndOnePointSixAndCentred) {
  struct Case {
    int width, height;
    double scale, x, y;
  };
  const Case cases[] = {
      {1440, 900, 1.0, 0, 0},         {1800, 1125, 1.25, 0, 0},  {1920, 1080, 1.2, 96, 0},
      {1600, 1200, 1.111111, 0, 100}, {2560, 1440, 1.6, 128, 0}, {3840, 2160, 1.6, 768, 360},
  };
  // The window system keeps the window at least this large, so the scale never goes below 1.
  EXPECT_EQ(root->minimumSize(), QSize(1440, 900));
  QQuickItem* area = item("design_area");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    root->resize(c.width, c.height);
    QCoreApplication::processEvents();
    EXPECT_NEAR(get("design_scale").toDouble(), c.scale, 1e-6);
    EXPECT_NEAR(area->x(), c.x, 1e-3);
    EXPECT_NEAR(area->y(), c.y, 1e-3);
    EXPECT_EQ(area->scale(), get("design_scale").toDouble());
  }
  // The host's 1800 by 1125 physical pixels, at this screen's pixel ratio of 1.
  window->set_physical_size(1800, 1125);
  QCoreApplication::processEvents();
  EXPECT_EQ(root->width(), 1800);
  EXPECT_NEAR(get("design_scale").toDouble(), 1.25, 1e-6);
}

class Chat : public WindowTest {
 protected:
  Chat() {
    window->install_message_submitted([this](std::string text) {
      raised.push_back(text);
      // The handler runs before the input is cleared.
      seen_in_input.push_back(input()->property("text").toString().toStdString());
    });
  }
  QQuickItem* input() const { return item("chat_input"); }
  void type(const QString& text) {
    click({22 + 79 + 8 + 40, 746 + 54 + 14});  // into the input
    for (QChar c : text) QTest::keyClick(root, c.toLatin1());
  }

  std::vector<std::string> raised;
  std::vector<std::string> seen_in_input;
};

TEST_F(Chat, EnterAndSendRaiseTheTextAsTypedThenClearTheInput) {
  type("  hi  ");
  EXPECT_EQ(item("chat_placeholder")->property("text").toString(), "");
  QTest::keyClick(root, Qt::Key_Return);
  type("second");
  click({22 + 251 + 39, 746 + 54 + 14});  // SEND
  QTest::keyClick(root, Qt::Key_Enter);   // empty: raised too; the host drops it
  click({22 + 251 + 39, 746 + 54 + 14});

  EXPECT_EQ(raised, (std::vector<std::string>{"  hi  ", "second", "", ""}));
  EXPECT_EQ(seen_in_input, raised);
  EXPECT_EQ(input()->property("text").toString(), "");
  EXPECT_EQ(item("chat_placeholder")->property("text").toString(), "Message Kiv…");
  type(" ");
  EXPECT_EQ(item("chat_placeholder")->property("text").toString(), "");
}

TEST_F(Window, ATabSetsThePageBeforeRaisingIt) {
  std::vector<std::pair<std::string, std::string>> raised;  // the page raised, current_page then
  window->install_page_selected(
      [&](std::string page) { raised.emplace_back(page, get("current_page").toString().toStdString()); });
  click({545 + 41, 16 + 26});   // header tab DEVICES
  click({675 + 39, 764 + 37});  // page tab MEMORY
  click({675 + 39, 764 + 37});  // again: raised again
  click({725 + 41, 16 + 26});   // header tab SETTINGS
  const std::vector<std::pair<std::string, std::string>> expected{
      {"DEVICES", "DEVICES"}, {"MEMORY", "MEMORY"}, {"MEMORY", "MEMORY"}, {"SETTINGS", "SETTINGS"}};
  EXPECT_EQ(raised, expected);

  // The bottom-right place shows the transcripts on the voice page only.
  EXPECT_TRUE(item("notification_card")->childItems().front()->isVisible());
  window->set_text(TextProperty::current_page, "VOICE");
  EXPECT_FALSE(item("notification_card")->childItems().front()->isVisible());
  EXPECT_TRUE(item("transcripts_card")->childItems().front()->isVisible());
}

TEST_F(Window, ButtonsRaiseTheirCallbacksAndDemoModeSwapsTheHeaderButtons) {
  std::vector<std::string> raised;
  window->install_button(Button::voice_toggled, [&] { raised.push_back("voice"); });
  window->install_button(Button::sync_requested, [&] { raised.push_back("sync"); });
  window->install_button(Button::refresh_requested, [&] { raised.push_back("refresh"); });
  window->install_button(Button::motion_toggled, [&] { raised.push_back("motion"); });
  window->install_button(Button::stop_all_requested, [&] { raised.push_back("stop"); });
  window->install_button(Button::pause_toggled, [&] { raised.push_back("pause"); });
  window->install_button(Button::demo_next, [&] {
    raised.push_back("demo " + get("assistant_state").toString().toStdString());
  });
  window->install_conversation_selected(
      [&](std::int32_t i) { raised.push_back("chip " + std::to_string(i)); });
  window->set_lines(LinesProperty::conversation_rows, {"one", "two", "three"});

  click({1062 + 35, 60});                   // voice button
  click({505 + 300, 91 + 31});              // voice bar
  click({1140 + 35, 60});                   // SYNC
  click({1218 + 35, 60});                   // REFRESH
  click({1296 + 35, 60});                   // MOTION
  click({1018 + 245 + 66, 492 + 56 + 26});  // STOP ALL
  click({1018 + 245 + 66, 492 + 56 + 26});
  click({1018 + 245 + 66, 492 + 123 + 21});      // PAUSE
  click({22 + 79 + 49 * 2 + 22, 746 + 88 + 7});  // the third chip
  EXPECT_EQ(raised, (std::vector<std::string>{"voice", "voice", "sync", "refresh", "motion", "stop", "stop",
                                              "pause", "chip 2"}));
  // A click selects nothing by itself: the host's next index does.
  EXPECT_EQ(get("selected_conversation_index").toInt(), -1);

  raised.clear();
  set("demo_mode", true);
  click({1062 + 35, 60});                         // where the voice button was: nothing
  for (int i = 0; i < 4; ++i) click({1330, 60});  // DEMO NEXT, over the motion button's place
  EXPECT_EQ(raised,
            (std::vector<std::string>{"demo LISTENING", "demo THINKING", "demo WORKING", "demo IDLE"}));
  EXPECT_EQ(get("demo_step").toInt(), 0);
  EXPECT_EQ(get("assistant_caption").toString(), "READY WHEN YOU ARE");
}

TEST_F(Window, EveryListBecomesNewRowsAndTheHostsFlagDrivesTheirPulse) {
  const std::vector<StatusRow> rows{{"<>", "opencode", "READY", true}, {"<>", "claude", "READY", false}};
  window->set_rows(RowsProperty::worker_rows, rows);
  QObject* card = find("agents_card");
  QObject* first = find("row_pulse_timer", card)->parent();
  EXPECT_EQ(first->property("y").toDouble(), 52);
  EXPECT_TRUE(find("row_pulse_timer", card)->property("running").toBool());
  advance(520);
  EXPECT_TRUE(first->property("pulse_on").toBool());

  // The same rows again are new rows: the pulse starts over, off.
  window->set_rows(RowsProperty::worker_rows, rows);
  advance(0);
  QObject* again = find("row_pulse_timer", card)->parent();
  EXPECT_NE(again, first);
  EXPECT_FALSE(again->property("pulse_on").toBool());

  // Only an available row pulses; in low motion none does.
  auto pulsing = [&] {
    int n = 0;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
      for (QObject* o : at->children()) {
        if (o->objectName() == "row_pulse_timer" && o->property("running").toBool()) ++n;
      }
      for (QQuickItem* c : at->childItems()) walk(c);
    };
    walk(qobject_cast<QQuickItem*>(card));
    return n;
  };
  EXPECT_EQ(pulsing(), 1);
  low_motion(true);
  EXPECT_EQ(pulsing(), 0);
}

TEST_F(Window, EveryTextIsPlainText) {
  window->set_text(TextProperty::notice_text, "<b>x</b><img src=\"x.png\">");
  window->set_lines(LinesProperty::log_lines, {"<i>task</i>"});
  window->set_rows(RowsProperty::device_rows, {{"<u>L</u>", "<b>desk</b>", "TRUSTED", true}});
  set("demo_mode", true);  // every element built, hidden ones too

  int texts = 0;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
    if (at->inherits("QQuickText")) {
      ++texts;
      EXPECT_EQ(at->property("textFormat").toInt(), kPlainText)
          << at->property("text").toString().toStdString();
    }
    for (QQuickItem* c : at->childItems()) walk(c);
  };
  walk(root->contentItem());
  EXPECT_GT(texts, 50);

  // The notice shows its characters: as markup it would be one bold "x" a few pixels wide.
  QQuickItem* notice = item("notice_line");
  EXPECT_EQ(notice->property("text").toString(), "<b>x</b><img src=\"x.png\">");
  EXPECT_GT(notice->implicitWidth(), 80);
}

// The emergency stop's caption shows whole in the voice bar, at any window size; a caption that
// cannot fit even at the smallest size is still elided inside its box.
TEST_F(Window, TheStopCaptionFitsTheVoiceBar) {
  QQuickItem* caption = item("voice_caption");
  for (QSize size : {QSize(1440, 900), QSize(1920, 1200)}) {
    root->resize(size);
    window->set_text(TextProperty::assistant_caption, "EMERGENCY STOP ACTIVE");
    QCoreApplication::processEvents();
    EXPECT_FALSE(caption->property("truncated").toBool()) << size.width();
    EXPECT_LE(caption->property("contentWidth").toDouble(), caption->width()) << size.width();
  }
  window->set_text(TextProperty::assistant_caption,
                   QString("LONGER THAN THE BAR · ").repeated(12).toStdString());
  QCoreApplication::processEvents();
  EXPECT_TRUE(caption->property("truncated").toBool());
  EXPECT_LE(caption->property("contentWidth").toDouble(), caption->width());
  EXPECT_LE(caption->property("contentHeight").toDouble(), caption->height());
}

TEST_F(Window, AScreenReaderMeetsOnlyTextsAndTheChatInputInDrawingOrder) {
  QAccessible::setActive(true);
  item("chat_input")->setProperty("text", "draft");
  std::vector<std::string> names;
  int inputs = 0;
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* at) {
    for (int i = 0; i < at->childCount(); ++i) {
      QAccessibleInterface* child = at->child(i);
      switch (child->role()) {
        case QAccessible::StaticText:
          names.push_back(child->text(QAccessible::Name).toStdString());
          break;
        case QAccessible::EditableText:
          ++inputs;
          names.push_back("[input]");
          EXPECT_EQ(child->text(QAccessible::Value), "draft");
          EXPECT_FALSE(child->state().readOnly);
          EXPECT_FALSE(child->state().disabled);
          break;
        default:
          ADD_FAILURE() << "role " << child->role() << " for "
                        << child->text(QAccessible::Name).toStdString();
      }
      walk(child);
    }
  };
  walk(QAccessible::queryAccessibleInterface(root));
  QAccessible::setActive(false);
  EXPECT_EQ(inputs, 1);

  // The card titles among them, in the order the cards are drawn; the input after the placeholder.
  const char* in_order[] = {"KIV",
                            "Connecting to local service…",
                            "AGENTS ONLINE",
                            "CONNECTED DEVICES",
                            "IDLE",
                            "CURRENT ACTIVITY",
                            "TASK CONTROL",
                            "KIV ASSISTANT",
                            "[input]",
                            "SEND",
                            "MEMORY",
                            "SYSTEM NOTIFICATION",
                            "VOICE TRANSCRIPTS",
                            "DEMO NEXT"};
  auto at = names.begin();
  for (const char* name : in_order) {
    auto found = std::find(at, names.end(), name);
    EXPECT_NE(found, names.end()) << name << " (in order)";
    if (found != names.end()) at = found;
  }
}

TEST_F(Window, PostsRunInOrderOnTheUiThreadAndOnlyWhileTheWindowLives) {
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  auto handle = window->handle();
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      handle->post([&, i](WindowPort& w) {
        ran.push_back(i);
        threads.push_back(std::this_thread::get_id());
        w.set_text(TextProperty::notice_text, "posted " + std::to_string(i));
      });
    }
  });
  worker.join();
  EXPECT_TRUE(ran.empty());  // not before the loop runs them
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(get("notice_text").toString(), "posted 2");

  handle->post([&](WindowPort&) { ran.push_back(3); });
  window.reset();
  handle->post([&](WindowPort&) { ran.push_back(4); });
  QCoreApplication::processEvents();
  EXPECT_EQ(ran.size(), 3u);
}

}  // namespace
}  // namespace kiv::desktop::test
