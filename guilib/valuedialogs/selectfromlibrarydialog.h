#pragma once
#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace GuiLib {

// Picks exactly one entry of a list; "Ok" is enabled while an entry is
// selected (the row the user sees chosen) and a double click accepts at
// once. The editor dispatch runs it
// modally and reads getCurrentItem() after acceptance. GUI thread only.
class SelectFromLibraryDialog : public QDialog
{
    Q_OBJECT
public:
    // Preselects `current`, or the first entry when `current` is empty.
    SelectFromLibraryDialog(QWidget *parent, const QString &title, const QString &message,
                            const QString &current, const QStringList &entries);
    ~SelectFromLibraryDialog() override;

    // The current entry's text while it is selected, else the first
    // selected entry's, else empty.
    QString getCurrentItem() const;

protected slots:
    // Also runs on every selection change.
    void currentItemChanged(QListWidgetItem *current, QListWidgetItem *previous);
    void itemDoubleClicked(QListWidgetItem *item);

private:
    QListWidget *m_list = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace GuiLib
