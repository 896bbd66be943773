# The manual pages (written by hand, roff): installed under share/man.
