# SPDX-License-Identifier: Apache-2.0
import sigrokdecode as srd

TX = 0
WAKE = 1

# The device takes the transmit line held low for longer than any
# character (start bit and eight zero data bits) as a communication clear,
# and for 100 us or more as a communication reset.
CHARACTER_LOW_BITS = 9
RESET_SECONDS = 100e-6


class SamplerateError(Exception):
    pass


class OptionError(Exception):
    pass


class Ann:
    CLEAR, RESET, WAKE_RISE, WAKE_FALL = range(4)


class Decoder(srd.Decoder):
    api_version = 3
    id = 'pl455_lines'
    name = 'PL455 lines'
    longname = 'PL455 battery-monitor link: line conditions'
    desc = 'Clear and reset conditions and wake edges of the PL455 link.'
    license = 'apache2'
    inputs = ['logic']
    outputs = []
    tags = ['Embedded/industrial']
    channels = (
        {'id': 'tx', 'name': 'TX', 'desc': "Microcontroller's transmit line"},
    )
    optional_channels = (
        {'id': 'wake', 'name': 'WAKE', 'desc': 'Wake line'},
    )
    options = (
        {'id': 'baudrate', 'desc': 'Baud rate', 'default': 250000},
    )
    annotations = (
        ('clear', 'Communication clear'),
        ('reset', 'Communication reset'),
        ('wake-rise', 'Wake line rises'),
        ('wake-fall', 'Wake line falls'),
    )
    annotation_rows = (
        ('line', 'TX line', (Ann.CLEAR, Ann.RESET)),
        ('wake', 'Wake', (Ann.WAKE_RISE, Ann.WAKE_FALL)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def held_low(self, ss, es):
        samples = es - ss
        micros = samples * 1e6 / self.samplerate
        if samples >= RESET_SECONDS * self.samplerate:
            self.put(ss, es, self.out_ann,
                     [Ann.RESET, ['Reset: TX held low %.3f us' % micros, 'Reset', 'R']])
        elif samples > self.character_low:
            self.put(ss, es, self.out_ann,
                     [Ann.CLEAR, ['Clear: TX held low %.3f us' % micros, 'Clear', 'C']])

    def decode(self):
        if not self.samplerate:
            raise SamplerateError('Cannot decode without samplerate.')
        # A bit must last at least one sample, or no hold can be measured
        # against a character's length.
        baudrate = self.options['baudrate']
        if not 1 <= baudrate <= self.samplerate:
            raise OptionError('Baud rate must be from 1 to the samplerate (%d Hz), not %d.'
                              % (self.samplerate, baudrate))
        self.character_low = CHARACTER_LOW_BITS * self.samplerate / baudrate
        has_wake = self.has_channel(WAKE)

        # The first sample: a line that starts low is held low from there.
        tx, _ = self.wait()
        low_since = self.samplenum if tx == 0 else None

        conditions = [{TX: 'e'}]
        if has_wake:
            conditions.append({WAKE: 'e'})
        while True:
            tx, wake = self.wait(conditions)
            if self.matched[0]:
                if tx == 0:
                    low_since = self.samplenum
                elif low_since is not None:
                    self.held_low(low_since, self.samplenum)
                    low_since = None
            if has_wake and self.matched[1]:
                if wake:
                    self.put(self.samplenum, self.samplenum, self.out_ann,
                             [Ann.WAKE_RISE, ['Wake rises', 'Wake 1', 'W1']])
                else:
                    self.put(self.samplenum, self.samplenum, self.out_ann,
                             [Ann.WAKE_FALL, ['Wake falls', 'Wake 0', 'W0']])
