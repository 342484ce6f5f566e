// Command stage "None": the open document is left as it is.
