"""Translate one UTF-8 chat message from stdin, entirely on the CPU."""
import json
import re
import sys

import ctranslate2
import sentencepiece

# Spans that pass through untranslated, in the order that wins at one position:
# links, game identifiers such as solar systems ("ABCDE-12345"), text already in Chinese.
PROTECTED = re.compile(
    r"https?://\S+"
    r"|\b[A-Z0-9]{1,5}-[A-Z0-9]{1,5}\b"
    r"|[\u3400-\u9fff]+"
)
ASCII_LETTER = re.compile(r"[A-Za-z]")
CHUNK_PIECES = 160


def load_prefix():
    with open("metadata.json", encoding="utf-8") as f:
        return json.load(f).get("target_prefix", "")


def translate_part(text, tokenizer, translator, prefix):
    pieces = tokenizer.encode(text, out_type=str)
    chunks = [pieces[i:i + CHUNK_PIECES] for i in range(0, len(pieces), CHUNK_PIECES)]
    if not chunks:
        return ""
    options = {"beam_size": 2, "max_decoding_length": 384, "replace_unknowns": True}
    if prefix:
        options["target_prefix"] = [[prefix]] * len(chunks)
    results = translator.translate_batch(chunks, **options)
    texts = []
    for result in results:
        decoded = tokenizer.decode(result.hypotheses[0])
        if prefix and decoded.startswith(prefix):
            decoded = decoded[len(prefix):]
        texts.append(decoded.strip())
    return "".join(texts).replace("车站", "空间站")


def translate(message, tokenizer, translator, prefix):
    out = []
    position = 0
    for match in PROTECTED.finditer(message):
        out.append(translate_plain(message[position:match.start()], tokenizer, translator, prefix))
        out.append(match.group(0))
        position = match.end()
    out.append(translate_plain(message[position:], tokenizer, translator, prefix))
    return "".join(out)


def translate_plain(part, tokenizer, translator, prefix):
    if not ASCII_LETTER.search(part):
        return part
    translated = translate_part(part, tokenizer, translator, prefix)
    lead = " " if part[:1].isspace() else ""
    trail = " " if part[-1:].isspace() else ""
    return lead + translated + trail


def main():
    prefix = load_prefix()
    tokenizer = sentencepiece.SentencePieceProcessor(model_file="sentencepiece.model")
    translator = ctranslate2.Translator(
        "model", device="cpu", compute_type="int8", inter_threads=1, intra_threads=2
    )
    message = sys.stdin.buffer.read().decode("utf-8")
    sys.stdout.buffer.write(translate(message, tokenizer, translator, prefix).encode("utf-8"))
    sys.stdout.buffer.flush()


main()
