#pragma once
#include <QObject>

namespace Scripter {

class ScripterWindow;

// Runs one entry point of a package window's program on a test thread.
// Stand-in until the test runner arrives: no test ever runs, so the
// window's close question and the Help menu's test check see none.
class EntryPointsRunner : public QObject
{
    Q_OBJECT
public:
    explicit EntryPointsRunner(QObject *parent = nullptr) : QObject(parent) {}

    bool isTestRunning() const { return false; }
    // The window of the current test; null without one.
    ScripterWindow *getCurWindow() const { return nullptr; }
    void abortTest() {}
};

} // namespace Scripter
