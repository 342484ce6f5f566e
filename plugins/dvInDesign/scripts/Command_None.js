// No command: the document is saved as it was opened.
