# ISP flashing through avrdude.
