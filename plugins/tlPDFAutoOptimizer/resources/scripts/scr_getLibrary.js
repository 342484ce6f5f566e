function main()
{
    var result = "ERROR: unknown error";
    try {
        result = pdfAutoOptimizer.%method%.join("/::/");
    } catch (e) {
        result = "ERROR: " + e.description;
        console.println(result);
        console.println("pdfAutoOptimizer last error message:" + pdfAutoOptimizer.getLastErrorMessage());
    }
    return result;
}
