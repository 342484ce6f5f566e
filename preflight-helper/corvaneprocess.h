#pragma once
#include "preflight-helper/kzmfacade.h"
#include "preflight-helper/palloxrecords.h"

#include <QByteArray>
#include <QString>
#include <memory>

// One preflight run of the "KZM_" helpers: configures the library from the
// parameters, opens, preflights and saves the PDF and writes the report. The
// last run stays for "GetStats" and the item lists until the next "Process"
// or "FinalizeProcess". One thread (the helper's) uses it.
class CorvaneProcess
{
public:
    explicit CorvaneProcess(std::unique_ptr<VirtualKZM> facade);
    ~CorvaneProcess(); // deletes the document and report, closes the configuration
    CorvaneProcess(const CorvaneProcess &) = delete;
    CorvaneProcess &operator=(const CorvaneProcess &) = delete;

    // The run; true on success. A failure has been answered.
    bool process();
    // The counts lines, or an error reply (-2 without a report).
    bool getStats();
    // "Message=" lines of one kind (0 errors, 1 warnings, 2 fixes); true
    // when the list ended normally.
    bool listTypeFromReport(int kind);

    // The report template of a "ReportType" value for the given variant,
    // its folder and whether the library came from the kit.
    static QString templateFile(const QString &reportType, int variant,
                                const QString &templatesFolder, bool fromKit,
                                const QString &helperFolder);

private:
    bool configure();
    qint32 setPath(int32_t setting, const QString &path, int32_t kind);

    KZM_Handle m_configuration = nullptr;
    std::unique_ptr<VirtualKZM> m_facade;
    KZM_Handle m_document = nullptr;
    KZM_Handle m_report = nullptr;
    KZS_tagProcessOptions m_options{};
    KZS_tagProcess m_record{};
    KZS_tagBuffer m_sizeQuery{};
    KZS_tagBuffer m_text{};
    QByteArray m_textBuffer; // capacity of m_text
};

// The commands of a run.
namespace PalloxRun {
void process();
void getStats();
void listTypeFromReport(int kind);
void finalizeProcess();
void releaseProcess();
} // namespace PalloxRun
