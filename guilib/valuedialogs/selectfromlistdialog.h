#pragma once
#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;
class QPushButton;

namespace GuiLib {

// Builds an ordered list of chosen entries out of available ones ("Add >",
// "< Remove", "<< Remove All"). Without ordering an available entry is
// hidden while it is chosen, so it is chosen at most once; with ordering it
// may be added again and chosen entries move with "Move Up"/"Move Down".
// The editor dispatch runs it modally and reads getCurrentItems() after
// acceptance. GUI thread only.
class SelectFromListDialog : public QDialog
{
    Q_OBJECT
public:
    SelectFromListDialog(QWidget *parent, const QString &title, const QString &message,
                         const QStringList &chosen, const QStringList &available,
                         bool ordering);
    ~SelectFromListDialog() override;

    // The chosen entries, top to bottom, repeated ones included.
    QStringList getCurrentItems() const;

protected slots:
    void addClicked();
    void removeClicked();
    void removeAllClicked();
    void moveClicked();
    void updateButtons();

private:
    // Shows the available entry with exactly `text` again when there is
    // exactly one; with none or several nothing shows.
    void showSoleAvailable(const QString &text);

    QListWidget *m_available = nullptr;
    QListWidget *m_chosen = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_removeAll = nullptr;
    QPushButton *m_up = nullptr;
    QPushButton *m_down = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_ordering = false;
};

} // namespace GuiLib
