#pragma once
// The arguments and answers of one request thread, in the service's wire
// form. For the connection layer only (the binding's headers stay here).
#include <string>
#include <vector>
#include "sarocserviceH.h"

struct SoapCmdData
{
    std::wstring text1; // the operation's text inputs, in its order
    std::wstring text2;
    std::wstring text3;
    std::wstring text4;
    std::wstring text5;
    std::wstring text6;
    bool flag = false;              // the validate input of SubmitFlow
    std::vector<std::wstring> list; // GetJobsInfo, RetryJobs, RetryDashboardItems, GetVariableValue
    std::vector<sarocservice::CustomColumn> customColumns; // GetJobInfo, GetJobsInfo

    std::vector<std::wstring> listResult;
    std::wstring textResult;
    bool flagResult = false;
    sarocservice::SubmitResult submitResult;
    sarocservice::FilesPaneJobInfo jobInfoResult;
    sarocservice::VariableInfo variableInfo; // the varInfo input of GetVariableValue
    std::vector<sarocservice::FilesPaneJobInfo> jobsInfoResult;
    std::vector<sarocservice::DatasetInfo> datasetsResult;
};
