// MVload start-up: the application object runs the start-up, then the event
// loop; the recent-file list is written when the loop ends.
#include "app_zevload.h"
#include "command_ids.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MVload"));
    QApplication::setWindowIcon(program_icon());
    QGuiApplication::setDesktopFileName(QStringLiteral("MVload"));

    app_MVload client;
    if (!client.InitInstance(QApplication::arguments().mid(1))) {
        client.ExitInstance();
        return 1;
    }
    const int status = QApplication::exec();
    client.ExitInstance();
    return status;
}
