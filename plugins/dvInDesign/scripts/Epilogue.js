// The program's result: "ERROR: " and the message, or the job folder name
// ($jobfolder, empty for single files) followed by the produced files, each
// after "/::/".
var $result;
if ($error != null) {
    $result = "ERROR: " + $error;
} else {
    $result = $jobfolder;
    for (var i = 0; i < $outfiles.length; i++)
        $result += "/::/" + $outfiles[i];
}
$result;
