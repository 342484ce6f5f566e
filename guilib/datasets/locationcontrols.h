#pragma once
#include "guilib/datasets/locationinfo.h"
#include "core/jobs/ijtrecords.h"
#include <QList>
#include <QWidget>

class QGroupBox;
class QListWidget;
class QListWidgetItem;
class QRadioButton;

namespace GuiLib {

class LocationPathDialog;

// The upper half of the location-path dialog: which dataset of the sample
// job is browsed (embedded or external), in which syntax the location path
// is written and which data type the variable returns. It keeps the syntax
// choices consistent with the chosen dataset's model and has its owner
// rebuild the lower half when the dataset or the syntax changes. GUI thread
// only.
class LocationControls : public QWidget
{
    Q_OBJECT
public:
    // `owner` is the location-path dialog; it is also the Qt parent.
    LocationControls(const LocationInfo &info, QWidget *owner);
    ~LocationControls() override;

    void loadDatasetsLayout(const QList<DVCore::JobDataset> &datasets);
    void loadSyntaxLayout(bool quiet);
    void loadLocationInfo(LocationInfo info);
    void setEnabledDataTypes(bool text, bool textIndexed, bool boolean, bool integer,
                             bool rational, bool date);
    bool isCompatibleDataTypes();
    // The value name of the checked data type when it is enabled, else
    // empty.
    QString getDataType() const;

    // What the owner reads.
    bool isEmbeddedChecked() const;
    bool isExternalChecked() const;
    QListWidget *datasetList() const { return m_pDatasetList; }
    const DVCore::JobDataset &embeddedDataset() const { return m_embedded; }
    bool isXPathChecked() const;
    bool isXmlChecked() const;
    bool isJdfChecked() const;
    bool isXmpChecked() const;
    QRadioButton *embeddedRadio() const { return m_pEmbedded; }
    QRadioButton *externalRadio() const { return m_pExternal; }
    // XMP, XML, JDF, XPath.
    QList<QRadioButton *> syntaxRadios() const;
    QRadioButton *opaqueRadio() const { return m_pOpaque; }
    // Text, Text Indexed, Boolean, Integer, Rational, Date.
    QList<QRadioButton *> dataTypeRadios() const { return m_dataTypes; }

public slots:
    // Rebuilds the owner's lower half for the checked syntax.
    void syntaxChangedHandler(bool checked);

protected slots:
    void datasetChangedHandler(bool checked);
    void datasetChangedHandler(QListWidgetItem *current, QListWidgetItem *previous);
    void restorePrevDataset();

private:
    // Changes a radio's check or the list's current row with its signals
    // blocked.
    static void checkQuietly(QRadioButton *radio);
    void setCurrentQuietly(QListWidgetItem *item);
    void setCurrentRowQuietly(int row);
    void clearListQuietly();

    LocationInfo m_info;
    bool m_infoPending = true;
    LocationPathDialog *m_pOwner;
    QGroupBox *m_pDatasetGroup = nullptr;
    QGroupBox *m_pSyntaxGroup = nullptr;
    QGroupBox *m_pTypeGroup = nullptr;
    QRadioButton *m_pEmbedded = nullptr;
    QRadioButton *m_pExternal = nullptr;
    QListWidget *m_pDatasetList = nullptr;
    QListWidgetItem *m_pReturnItem = nullptr;
    QRadioButton *m_pXmp = nullptr;
    QRadioButton *m_pXml = nullptr;
    QRadioButton *m_pJdf = nullptr;
    QRadioButton *m_pXPath = nullptr;
    QRadioButton *m_pOpaque = nullptr;
    QList<QRadioButton *> m_dataTypes;
    DVCore::JobDataset m_embedded;
};

} // namespace GuiLib
