#pragma once
#include <QByteArray>
#include <functional>

class QProcess;

namespace TestSupport {

// Reads the lines `child` (started by the caller) prints, handing each to
// `line` without its newline, until `enough` holds; then kills the child with
// SIGKILL and hands on what it printed before it died. Fails the running
// test when the child ended first, four minutes passed first, or it did not
// die of the signal: the caller returns then (QTest::currentTestFailed()).
void killWhenEnough(QProcess &child, const std::function<void(const QByteArray &)> &line,
                    const std::function<bool()> &enough);

} // namespace TestSupport
