#include "window/gui_app.hpp"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QStringList>
#include <csetjmp>
#include <string>

namespace kiv::desktop::window {

namespace {

// What the bring-up reported; static so that it survives the jump out of Qt's fatal path.
std::jmp_buf bring_up_exit;
bool bringing_up = false;
QStringList bring_up_messages;
QString fatal_message;

void catch_bring_up(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg && bringing_up) {
    fatal_message = message;
    bringing_up = false;
    std::longjmp(bring_up_exit, 1);
  }
  bring_up_messages.append(message);
}

// One line per message: Qt's texts carry line breaks of their own.
std::string one_line(const QString& message) {
  static const QRegularExpression breaks("\\s*\\n\\s*");
  return message.trimmed().replace(breaks, " ").toStdString();
}

// The fatal message, caused by the messages before it, the latest first.
core::Error bring_up_error() {
  QStringList chain;
  for (const auto& message : bring_up_messages)
    if (!message.trimmed().isEmpty()) chain.append(message);
  chain.append(fatal_message);
  core::Error error(one_line(chain.takeFirst()));
  for (const auto& message : chain) error.context(one_line(message));
  return error;
}

void use_software_without_opengl() {
  QOpenGLContext probe;
  if (!probe.create()) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace

core::Status start_gui(int& argc, char** argv) {
  if (QCoreApplication::instance() != nullptr) return {};
  bring_up_messages.clear();
  fatal_message.clear();
  QtMessageHandler previous = qInstallMessageHandler(catch_bring_up);
  bringing_up = true;
  if (setjmp(bring_up_exit) != 0) {
    qInstallMessageHandler(previous);
    return core::fail(bring_up_error());
  }
  new QGuiApplication(argc, argv);
  bringing_up = false;
  qInstallMessageHandler(previous);
  use_software_without_opengl();
  return {};
}

}  // namespace kiv::desktop::window
