/* Stands in for the parser library the preflight library kit ships. */
int pallox_standin_parser_present(void) { return 1; }
