#pragma once

// The process entry of the application.

#include <QStringList>

class QApplication;

class QXApplicationMain {
public:
    // The whole run: engine configuration, the export-looks request, the window; the exit code.
    static int run(int argc, char** argv);
    // The steps before any window, in order. Answers the exit code when the run ends here
    // (a host asked for the looks list), -1 when the application goes on.
    static int prepare(const QStringList& arguments);
    // Fusion with a dark palette.
    static void applyDarkLook(QApplication& application);
    // The files to open from the command line: the arguments that are no options.
    static QStringList filesFromArguments(const QStringList& arguments);
};
