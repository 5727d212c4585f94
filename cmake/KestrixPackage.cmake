# The Debian package "kestrix" (cpack -G DEB in the build folder; scripts/package builds it).
# Its dependencies are the libraries the programs link (found by dpkg-shlibdeps) and what they
# load or run while they work.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrix)
set(CPACK_PACKAGE_VENDOR "Orvale Media")
set(CPACK_PACKAGE_CONTACT "Orvale Media <kestrix-bugs@orvalemedia.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "junk-mail filter for your desktop")
# CPack puts the summary first and indents the text; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kestrix Agent collects your mail from your POP3 and IMAP servers, judges
every message (sender lists, your rules, a Bayesian classifier, your address
book, a DNS block list), keeps every message, and hands the good mail to your
e-mail program through its own POP3 server on this computer.

The desktop program shows the mailboxes and lets you rescue mistakes and
change the settings; kestrix-filter runs the same engine on files and pipes
(procmail, maildrop, Sieve), and kestrixctl controls the agent without the
desktop.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded or run at run time, so dpkg-shlibdeps cannot see them: the windowing plugins of the
# desktop program, and Python for the e-mail programs' scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, python3")
# The keyring: QtKeychain loads libsecret to reach GNOME Keyring or KeePassXC, or talks to
# KWallet; without one, accounts need a password command.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsecret-1-0, gnome-keyring | keepassxc | kwalletmanager")
# The Evolution script reaches Evolution's accounts through GObject's Python bindings.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-gi, gir1.2-edataserver-1.2")
include(CPack)
