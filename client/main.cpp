// MVload start-up: the main frame shown where it was left. The transfer
// commands, the settings sheet and the command line are added on top of this.
#include "command_ids.h"
#include "doc.h"
#include "frame_main.h"
#include "help.h"

#include <QApplication>
#include <QFileDialog>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MVload"));
    help_mode = 0;

    frame_main frame;
    // Until the transfer commands exist, Upload opens a filing window for the
    // chosen filing and transfers nothing.
    QObject::connect(&frame, &frame_main::upload_requested, &frame, [&frame] {
        const QString filter = doc_template_string(3) + QStringLiteral(";;All Files (*)");
        const QString path =
            QFileDialog::getOpenFileName(&frame, QStringLiteral("Open"), QString(), filter);
        if (path.isEmpty()) return;
        frame.close_active_filing();
        frame.open_filing(path);
    });
    frame.show_at_startup();
    return QApplication::exec();
}
