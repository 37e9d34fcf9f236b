// kiv-desktop: the dashboard of the local service.

#include <QtGlobal>

#include "desktop/desktop_main.hpp"
#include "window/qt_window.hpp"

int main(int argc, char** argv) {
  // The dashboard writes no log: Qt's own messages go nowhere either.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  kiv::desktop::run_desktop(kiv::desktop::window::qt_window_factory(argc, argv));
}
