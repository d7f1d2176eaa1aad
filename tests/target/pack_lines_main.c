/* SPDX-License-Identifier: Apache-2.0 */
/* main of a variant of the target image: the line the firmware prints for
   every single-sample count 0-65535 (sample 1, the others 0), from the
   application's own getCellVoltage and the runtime's printf as the image
   has them, one line per count on the console. The firmware's own main is
   renamed out of the way when this image is linked. */
#include <stdio.h>

#include "sys_main.h"

int main(void)
{
    for (unsigned count = 0U; count <= 0xFFFFU; count++) {
        BYTE frame[17] = {15};
        frame[1] = (BYTE)(count >> 8);
        frame[2] = (BYTE)count;
        printf("Pack Voltage= %f\n", (double)getCellVoltage(frame));
    }
    for (;;) {
    }
}
