# SPDX-License-Identifier: Apache-2.0
'''
The PL455 battery-monitor link: command frames from the microcontroller
and response frames from the device, decoded from the UART decoder's
output at 250000 baud, 8N1.

Stack it on the UART decoder with the microcontroller's transmit line as
the UART's TX channel and the device's transmit line as its RX channel.

Command frames (TX) are taken by the length their first byte announces;
the decoder shows the request type, device, register address, data bytes
and whether the check (CRC-16/ARC, low byte first) is good. A byte with
bit 7 clear where a frame should start is shown on its own. Holding the
line low (a UART break or a framing error on a zero byte) abandons a
command frame in progress, as the device does; a held-low line of 100 us
or more is a reset, a shorter one a clear. The UART decoder samples the
stop bit 9.5 bit times after the start, so a clear shorter than that
reads as a zero byte: outside a frame it is shown as "zero byte or clear".

Response frames (RX) are taken by their length code (data bytes minus
one); the decoder shows the length, data and check. A response that the
line leaves idle before its announced end is shown as incomplete.

The companion decoder pl455_lines measures the held-low times exactly
(the UART decoder only reports breaks of a whole character or longer) and
shows the wake line's edges.
'''

from .pd import Decoder
