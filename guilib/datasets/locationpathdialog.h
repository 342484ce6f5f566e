#pragma once
#include "guilib/datasets/locationinfo.h"
#include "core/jobs/ijtrecords.h"
#include <QCompleter>
#include <QDialog>
#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <functional>

class QAbstractItemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace GuiLib {

class LocationControls;
class SampleJobsView;
class XPathView;
class XmlItem;

// Completes a location path level by level: the models' user role holds
// every row's full path.
class PathCompleter : public QCompleter
{
    Q_OBJECT
public:
    explicit PathCompleter(QObject *parent = nullptr);
    ~PathCompleter() override;

    QString pathFromIndex(const QModelIndex &index) const override;
    // The prefixes ending before each "/" from position 1 on, then the
    // whole path.
    QStringList splitPath(const QString &path) const override;
};

// Builds the location path of a metadata variable against a real sample
// job: lists the flow's sample jobs, fetches the chosen job's datasets,
// shows the chosen dataset as a tree or as XML text with XPath
// evaluation, writes the path of a picked node, completes and evaluates a
// typed path 200 ms after the last change, and allows OK only when the
// path names one node (or an expression gives a value) of the chosen
// result data type. Dataset texts are shown as plain text. GUI thread
// only.
class LocationPathDialog : public QDialog
{
    Q_OBJECT
public:
    // The datasets of a sample job by its id; the designer fetches them
    // from the server behind its please-wait dialog.
    using DatasetFetcher = std::function<QList<DVCore::JobDataset>(const QString &jobId)>;

    // Without a fetcher the host's getJobDatasets answers.
    LocationPathDialog(QWidget *parent, const QString &title, const LocationInfo &info,
                       DatasetFetcher fetcher = DatasetFetcher());
    ~LocationPathDialog() override;

    LocationInfo getValue() const;

    void updateBottomLayout(const QString &model, const QString &pathLabel,
                            const QString &treeLabel, const QByteArray &content,
                            const QString &errorText, bool showTree);
    void loadMetadata(const QString &model, const QByteArray &content);
    void updateDataTypes(const QList<QModelIndex> &indexes, int resultKind);
    void loadJobDatasets(const QList<DVCore::JobDataset> &datasets);

    // The wait between the last change of the path and its evaluation
    // (200 ms).
    void setEvaluationDelay(int milliseconds) { m_evaluationDelay = milliseconds; }

    QLineEdit *locationPathEdit() const { return m_pPathEdit; }
    XPathView *xpathView() const { return m_pXPathView; }
    QTreeView *dataTree() const { return m_pDataTree; }
    SampleJobsView *sampleJobsView() const { return m_pJobsView; }
    LocationControls *locationControls() const { return m_pControls; }
    QLabel *messageLabel() const { return m_pMessageLabel; }
    QLabel *messageIcon() const { return m_pMessageIcon; }
    QLabel *resultLabel() const { return m_pResultLabel; }
    QPushButton *okButton() const { return m_pOk; }
    QAbstractItemModel *currentModel() const { return m_pModel; }
    PathCompleter *completer() const { return m_pCompleter; }
    QString currentJobId() const { return m_jobId; }

signals:
    // After every evaluation of the location path.
    void locationPathEvaluated(const QString &path);

public slots:
    void currentDataTypeChanged(bool checked);

protected slots:
    void currentJobChangedHandler(const QString &prefix, const QString &objectId);
    void currentNodeChangedHandler(const QModelIndex &current, const QModelIndex &previous);
    void xpathSelectionChangedHandler(XmlItem *item);
    void highlightedHandler(const QModelIndex &index);
    void evaluateLocationPath(const QString &path);
    void locPathChangedHandler(const QString &text);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void connectTree(bool connected);
    void showResult(const QString &message);
    // Expands the ancestors of `index` and makes it current without
    // reporting it as a pick.
    void revealIndex(const QModelIndex &index);
    void saveTreeHeader();

    QLabel *m_pJobsLabel = nullptr;
    SampleJobsView *m_pJobsView = nullptr;
    LocationControls *m_pControls = nullptr;
    QLabel *m_pPathLabel = nullptr;
    QLineEdit *m_pPathEdit = nullptr;
    PathCompleter *m_pCompleter = nullptr;
    QLabel *m_pTreeLabel = nullptr;
    QTreeView *m_pDataTree = nullptr;
    QPointer<QAbstractItemModel> m_pModel; // owned by the completer
    QLabel *m_pResultLabel = nullptr;
    XPathView *m_pXPathView = nullptr;
    QLabel *m_pMessageLabel = nullptr;
    QLabel *m_pMessageIcon = nullptr;
    QPushButton *m_pOk = nullptr;
    QPushButton *m_pCancel = nullptr;
    QString m_jobId;
    int m_timerId = 0;
    int m_evaluationDelay = 200;
    DatasetFetcher m_fetcher;
    bool m_treeConnected = false;
};

} // namespace GuiLib
