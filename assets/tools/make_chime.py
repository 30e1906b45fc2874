#!/usr/bin/env python3
"""Writes the warning chime: two soft bell tones (B5, then E6), 0.4 s in all,
16-bit PCM mono at 44.1 kHz. Standard library only; the output is the same on
every run.

    python3 assets/tools/make_chime.py assets/sounds/chime.wav
"""
import math
import struct
import sys
import wave

RATE = 44100
NOTE_SECONDS = 0.2
# (frequency in Hz, peak amplitude as a share of full scale)
NOTES = [(987.77, 0.55), (1318.51, 0.5)]
ATTACK_SECONDS = 0.004
DECAY_PER_SECOND = 9.0  # the bell's exponential fade
OVERTONE = 0.25  # weight of the second harmonic
FADE_OUT_SECONDS = 0.012  # each note ends at zero, so no click


def note_samples(freq, peak):
    count = int(RATE * NOTE_SECONDS)
    attack = int(RATE * ATTACK_SECONDS)
    fade = int(RATE * FADE_OUT_SECONDS)
    out = []
    for i in range(count):
        t = i / RATE
        envelope = math.exp(-DECAY_PER_SECOND * t)
        if i < attack:
            envelope *= i / attack
        if i >= count - fade:
            envelope *= (count - i) / fade
        tone = math.sin(2 * math.pi * freq * t) + OVERTONE * math.sin(4 * math.pi * freq * t)
        out.append(peak * envelope * tone / (1 + OVERTONE))
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_chime.py OUTPUT.wav")
    samples = []
    for freq, peak in NOTES:
        samples += note_samples(freq, peak)
    frames = b"".join(struct.pack("<h", max(-32767, min(32767, round(s * 32767)))) for s in samples)
    with wave.open(sys.argv[1], "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


if __name__ == "__main__":
    main()
