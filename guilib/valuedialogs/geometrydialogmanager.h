#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>

namespace GuiLib {

// Remembers the size and position of one value dialog in the host's
// settings. The editor dispatch makes one right after constructing a
// dialog (the constructor restores the stored geometry when it lies
// strictly inside the primary screen), runs the dialog, and calls
// saveGeometry() only when the dialog was accepted. The dialog is not
// owned. GUI thread only.
class GeometryDialogManager
{
public:
    // Keys: "Editors/" + group + "_" + tag + "_" + dialogName + "_Size" and
    // "_Pos", the group being "Generic" + dialogName when `group` is empty.
    GeometryDialogManager(const QString &tag, const QString &group, const QString &dialogName,
                          QDialog *dialog);
    ~GeometryDialogManager();
    GeometryDialogManager(const GeometryDialogManager &) = delete;
    GeometryDialogManager &operator=(const GeometryDialogManager &) = delete;

    // Stores the dialog's client size, then its frame position; nothing
    // without a dialog or a host.
    void saveGeometry();

    QString sizeKey() const { return m_sizeKey; }
    QString posKey() const { return m_posKey; }

private:
    void restoreGeometry();

    QString m_sizeKey;
    QString m_posKey;
    // Tracked, so that a dialog deleted before saveGeometry() is not
    // touched.
    QPointer<QDialog> m_pDialog;
};

} // namespace GuiLib
