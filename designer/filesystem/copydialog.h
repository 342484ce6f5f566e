#pragma once
#include <QDialog>
#include <QPointer>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace Omvika {

class FileCopier;

// The progress dialog of a file copier: what is being copied, how much of
// the batch is done, a Cancel button, and the failures of the batch. It
// shows itself when the copier starts a request; with auto-close it closes
// when the copier is done, unless something failed: then it stays open
// with the failures listed and a Close button. GUI thread only.
class CopyDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CopyDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    void setFileCopier(FileCopier *copier);
    FileCopier *fileCopier() const { return m_copier; }
    void setAutoClose(bool autoClose) { m_autoClose = autoClose; }
    bool autoClose() const { return m_autoClose; }

private slots:
    void requestStarted(int id, const QString &source, const QString &destination);
    void progressed(qint64 copied, qint64 total);
    void copierDone(bool error);
    void copierCanceled();
    void buttonClicked();

private:
    QPointer<FileCopier> m_copier;
    bool m_autoClose = false;
    bool m_finished = false;
    QLabel *m_label;
    QProgressBar *m_progress;
    QListWidget *m_errors;
    QPushButton *m_button;
};

} // namespace Omvika
