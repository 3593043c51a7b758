/* The terminal attributes of a QUARN line and the check that a device took them. */
#include "quarn_settings.h"

/* Input processing that would change, drop or add bytes, or stop the flow. */
static const tcflag_t kInputProcessing = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP |
                                         INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF |
                                         IMAXBEL | IUTF8;
static const tcflag_t kLocalProcessing = ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN;
/* The character frame and line control bits we set, on or off. */
static const tcflag_t kControlBits =
    CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CREAD | CLOCAL | CRTSCTS;

static tcflag_t character_size(unsigned data_bits)
{
    switch (data_bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

void quarn_make_line_attributes(const struct quarn_settings *settings, struct termios *attributes)
{
    attributes->c_iflag &= ~kInputProcessing;
    attributes->c_oflag &= ~(tcflag_t)OPOST;
    attributes->c_lflag &= ~kLocalProcessing;

    tcflag_t control = CREAD | CLOCAL | character_size(settings->data_bits);
    if (settings->parity == 'E')
        control |= PARENB;
    else if (settings->parity == 'O')
        control |= PARENB | PARODD;
    if (settings->stop_bits == 2)
        control |= CSTOPB;
    attributes->c_cflag = (attributes->c_cflag & ~kControlBits) | control;

    /* With O_NONBLOCK a read of an empty queue then fails with EAGAIN; VMIN 0
       would make it return 0, which could not be told from a hangup. */
    attributes->c_cc[VMIN] = 1;
    attributes->c_cc[VTIME] = 0;

    cfsetispeed(attributes, settings->speed);
    cfsetospeed(attributes, settings->speed);
}

int quarn_line_attributes_took(const struct termios *wanted, const struct termios *got)
{
    speed_t input_speed = cfgetispeed(got);
    /* An input speed of 0 means "the same as the output speed". */
    if (cfgetospeed(got) != cfgetospeed(wanted) ||
        (input_speed != 0 && input_speed != cfgetispeed(wanted)))
        return 0;
    return (got->c_cflag & kControlBits) == (wanted->c_cflag & kControlBits) &&
           (got->c_iflag & kInputProcessing) == 0 && (got->c_oflag & OPOST) == 0 &&
           (got->c_lflag & kLocalProcessing) == 0 && got->c_cc[VMIN] == wanted->c_cc[VMIN] &&
           got->c_cc[VTIME] == wanted->c_cc[VTIME];
}
