# Bootloader connection, flashing and verify, maintenance commands.
