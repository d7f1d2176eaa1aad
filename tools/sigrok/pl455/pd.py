# SPDX-License-Identifier: Apache-2.0
import sigrokdecode as srd

# Directions as the UART decoder numbers them. TX is the microcontroller's
# transmit line (command frames), RX the device's (response frames).
RX = 0
TX = 1

# The transmit line held low for this long or longer resets the device's
# link; any shorter hold that the UART decoder reports is a clear.
RESET_SECONDS = 100e-6

# Request types, bits 6-4 of a command frame's first byte. The single and
# group types carry a device identifier after it.
REQUEST_TYPES = {
    0x00: 'WRITE_SINGLE_RESP',
    0x10: 'WRITE_SINGLE_NORESP',
    0x20: 'group write, response',
    0x30: 'group write, no response',
    0x40: 'broadcast write, response',
    0x50: 'broadcast write, no response',
    0x60: 'broadcast write, response (0x60)',
    0x70: 'WRITE_ALL_NORESP',
}

FRAME_BIT = 0x80
TYPE_MASK = 0x70
ADDR16_BIT = 0x08
SIZE_MASK = 0x07


def crc16(data):
    '''CRC-16/ARC: reflected polynomial 0xA001, initial value 0.'''
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def carries_device(init):
    return (init & TYPE_MASK) <= 0x30


def data_length(init):
    # Size code 7 announces eight data bytes; seven cannot be sent.
    size = init & SIZE_MASK
    return 8 if size == 7 else size


def command_length(init):
    '''Whole length of the command frame that init starts, check included.'''
    return (1 + (1 if carries_device(init) else 0) + (2 if init & ADDR16_BIT else 1)
            + data_length(init) + 2)


def hexbytes(values):
    return ' '.join('%02X' % v for v in values)


def data_bytes(count):
    return '%d data byte%s' % (count, '' if count == 1 else 's')


class Ann:
    (INIT, DEVICE, ADDRESS, DATA, LENGTH, CHECK_GOOD, CHECK_BAD, COMMAND, RESPONSE, CLEAR,
     RESET, WARNING) = range(12)


class Decoder(srd.Decoder):
    api_version = 3
    id = 'pl455'
    name = 'PL455'
    longname = 'PL455 battery-monitor link'
    desc = 'Command and response frames of the PL455 battery-monitor link.'
    license = 'apache2'
    inputs = ['uart']
    outputs = []
    tags = ['Embedded/industrial']
    annotations = (
        ('init', 'Frame initialisation byte'),
        ('device', 'Device identifier'),
        ('address', 'Register address'),
        ('data', 'Data bytes'),
        ('length', 'Response length code'),
        ('check-good', 'Good check'),
        ('check-bad', 'Bad check'),
        ('command', 'Command frame'),
        ('response', 'Response frame'),
        ('clear', 'Communication clear'),
        ('reset', 'Communication reset'),
        ('warning', 'Warning'),
    )
    annotation_rows = (
        ('fields', 'Fields', (Ann.INIT, Ann.DEVICE, Ann.ADDRESS, Ann.DATA, Ann.LENGTH,
                              Ann.CHECK_GOOD, Ann.CHECK_BAD)),
        ('frames', 'Frames', (Ann.COMMAND, Ann.RESPONSE)),
        ('line', 'Line', (Ann.CLEAR, Ann.RESET)),
        ('warnings', 'Warnings', (Ann.WARNING,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None
        # Bytes of the frame in progress per direction: (value, ss, es).
        self.frame = [[], []]
        self.expected = [0, 0]
        # A zero byte with a bad stop bit on TX: the line was held low for
        # at least 9.5 bit times. If it stays low for a whole character or
        # longer, the UART decoder reports a break from the same start when
        # the line rises.
        self.held_low = None

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def ann(self, ss, es, cls, texts):
        self.put(ss, es, self.out_ann, [cls, texts])

    def micros(self, samples):
        if not self.samplerate:
            return None
        return samples * 1e6 / self.samplerate

    # Line conditions --------------------------------------------------

    def line_held_low(self, ss, es, exact):
        '''TX was held low from ss; es is its end (exact) or a lower bound.'''
        self.abandon(TX, es, 'line held low')
        length = self.micros(es - ss)
        if exact and length is not None and length >= RESET_SECONDS * 1e6:
            self.ann(ss, es, Ann.RESET, ['Reset: TX held low %.1f us' % length, 'Reset', 'R'])
        elif exact and length is not None:
            self.ann(ss, es, Ann.CLEAR, ['Clear: TX held low %.1f us' % length, 'Clear', 'C'])
        else:
            self.ann(ss, es, Ann.CLEAR, ['Clear: TX held low 9.5 to 10 bit times', 'Clear', 'C'])

    def settle_held_low(self):
        '''Something other than a break followed the zero byte: a clear.'''
        if self.held_low is not None:
            ss, es = self.held_low
            self.held_low = None
            self.line_held_low(ss, es, False)

    def abandon(self, rxtx, es, why):
        frame = self.frame[rxtx]
        if not frame:
            return
        self.frame[rxtx] = []
        values = [b[0] for b in frame]
        if rxtx == TX:
            text = 'TX %s: abandoned, %s' % (hexbytes(values), why)
            self.ann(frame[0][1], es, Ann.COMMAND, [text, 'Abandoned', 'A'])
        else:
            text = 'RX %s: incomplete, %d of %d bytes, %s' % (hexbytes(values), len(values),
                                                            self.expected[rxtx], why)
            self.ann(frame[0][1], es, Ann.RESPONSE, [text, 'Incomplete', 'I'])

    # Frames -----------------------------------------------------------

    def check_field(self, frame):
        ss, es = frame[-2][1], frame[-1][2]
        values = [b[0] for b in frame]
        sent = values[-2] | (values[-1] << 8)
        computed = crc16(values[:-2])
        if sent == computed:
            self.ann(ss, es, Ann.CHECK_GOOD, ['Check 0x%04X good' % sent, 'Check good', 'OK'])
            return 'check good'
        self.ann(ss, es, Ann.CHECK_BAD,
                 ['Check 0x%04X bad, computed 0x%04X' % (sent, computed), 'Check bad', 'BAD'])
        return 'check bad'

    def data_field(self, frame, first, end, parts):
        if end > first:
            data = hexbytes(b[0] for b in frame[first:end])
            self.ann(frame[first][1], frame[end - 1][2], Ann.DATA, ['Data ' + data, data])
            parts.append('data ' + data)
        else:
            parts.append('no data')

    def command(self, frame):
        values = [b[0] for b in frame]
        init = values[0]
        kind = REQUEST_TYPES[init & TYPE_MASK]
        count = data_length(init)
        wide = bool(init & ADDR16_BIT)
        self.ann(frame[0][1], frame[0][2], Ann.INIT,
                 ['Init 0x%02X: %s, %s%s' % (init, kind, data_bytes(count),
                                               ', two-byte address' if wide else ''),
                  kind, 'I'])
        parts = [kind]
        pos = 1
        if carries_device(init):
            self.ann(frame[pos][1], frame[pos][2], Ann.DEVICE,
                     ['Device %d' % values[pos], 'D%d' % values[pos]])
            parts.append('device %d' % values[pos])
            pos += 1
        if wide:
            address = (values[pos] << 8) | values[pos + 1]
            ss, es = frame[pos][1], frame[pos + 1][2]
            pos += 2
        else:
            address = values[pos]
            ss, es = frame[pos][1], frame[pos][2]
            pos += 1
        self.ann(ss, es, Ann.ADDRESS, ['Register 0x%02X (%d)' % (address, address),
                                       'R0x%02X' % address])
        parts.append('register 0x%02X' % address)
        self.data_field(frame, pos, len(frame) - 2, parts)
        parts.append(self.check_field(frame))
        self.ann(frame[0][1], frame[-1][2], Ann.COMMAND,
                 ['TX %s: %s' % (hexbytes(values), ', '.join(parts)), ', '.join(parts),
                  '%s 0x%02X %s' % (kind, address, parts[-1]), kind, 'TX'])

    def response(self, frame):
        values = [b[0] for b in frame]
        code = values[0]
        self.ann(frame[0][1], frame[0][2], Ann.LENGTH,
                 ['Length code %d: %s' % (code, data_bytes(code + 1)), 'L%d' % code])
        parts = [data_bytes(code + 1)]
        self.data_field(frame, 1, len(frame) - 2, parts)
        parts.append(self.check_field(frame))
        self.ann(frame[0][1], frame[-1][2], Ann.RESPONSE,
                 ['RX %s: %s' % (hexbytes(values), ', '.join(parts)),
                  'Response, %s, %s' % (parts[0], parts[-1]), 'Response', 'RX'])

    def byte(self, rxtx, value, ss, es):
        frame = self.frame[rxtx]
        if not frame:
            if rxtx == TX:
                if value == 0:
                    # A zero character holds the line low for nine bit
                    # times. The UART decoder samples the stop bit at 9.5,
                    # so a clear held for less than that reads the same.
                    self.ann(ss, es, Ann.COMMAND,
                             ['TX 00: zero byte or clear (TX low 9 to 9.5 bit times)', 'Zero', '0'])
                    return
                if not value & FRAME_BIT:
                    # The device waits for a byte with bit 7 set.
                    self.ann(ss, es, Ann.COMMAND,
                             ['TX %02X: no command frame (bit 7 clear)' % value, 'Stray', 'S'])
                    return
                self.expected[rxtx] = command_length(value)
            else:
                self.expected[rxtx] = value + 4
        frame.append((value, ss, es))
        if len(frame) < self.expected[rxtx]:
            return
        self.frame[rxtx] = []
        if rxtx == TX:
            self.command(frame)
        else:
            self.response(frame)

    def decode(self, ss, es, data):
        ptype, rxtx, pdata = data
        if ptype == 'FRAME':
            value, valid = pdata
            if rxtx == TX:
                self.settle_held_low()
            if value > 0xFF:
                # The UART decoder set to more than eight data bits: no
                # byte of the link, and nothing a frame can hold.
                self.abandon(rxtx, es, 'not a byte')
                self.ann(ss, es, Ann.WARNING,
                         ['%s 0x%03X is not a byte: the link sends 8 data bits'
                          % ('TX' if rxtx == TX else 'RX', value), 'Not a byte', 'NB'])
            elif valid:
                self.byte(rxtx, value, ss, es)
            elif rxtx == TX and value == 0:
                self.held_low = (ss, es)
            else:
                self.abandon(rxtx, es, 'framing error')
                self.ann(ss, es, Ann.WARNING,
                         ['Framing error on %s (byte 0x%02X)' % ('TX' if rxtx == TX else 'RX', value),
                          'Framing error', 'FE'])
        elif ptype == 'BREAK':
            if rxtx == TX:
                self.held_low = None
                self.line_held_low(ss, es, True)
            else:
                self.abandon(rxtx, es, 'break')
                self.ann(ss, es, Ann.WARNING, ['Break on RX', 'Break', 'B'])
        elif ptype == 'IDLE':
            if rxtx == TX:
                self.settle_held_low()
            else:
                # The device sends a response in one go: an idle line
                # before its announced end leaves it incomplete.
                self.abandon(rxtx, ss, 'line idle')
