// Save stage "None": nothing is saved.
