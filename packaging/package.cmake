# The Debian package, made with CPack from the install rules.
