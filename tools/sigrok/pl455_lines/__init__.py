# SPDX-License-Identifier: Apache-2.0
'''
The PL455 battery-monitor link's line conditions, from the logic levels:
the microcontroller's transmit line held low for longer than a character
(nine bit times, start bit and eight zero data bits) is a communication
clear, held low for 100 us or more a communication reset; and the rising
and falling edges of the wake line.

Use it beside the pl455 decoder (which decodes the frames on top of the
UART decoder) on the same capture.
'''

from .pd import Decoder
