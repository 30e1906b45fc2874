"""Builds a tiny model folder for the offline translator's tests.

    make_tiny_model.py FOLDER [--prefix PREFIX] [--table JSON]

FOLDER gets a character-level SentencePiece model trained here on a few lines
("sentencepiece.model"), "metadata.json" (with "target_prefix" when --prefix is
given), the three files of the model sub-folder (stand-in content) and a README.md.
--table writes "standin.json", the stand-in translator's table.
"""
import argparse
import json
import os
import string

import sentencepiece

# Every character the tests translate must be in the vocabulary.
CORPUS = [
    string.ascii_letters,
    string.digits + string.punctuation,
    "Hello, fleet! The station is under attack, warp to the gate now.",
    "车站 空间站 在这里 舰队 你好 集合 保留 前缀 é",
]


def make(folder, prefix=None, table=None):
    os.makedirs(os.path.join(folder, "model"), exist_ok=True)
    sentencepiece.SentencePieceTrainer.train(
        sentence_iterator=iter(CORPUS * 10),
        model_prefix=os.path.join(folder, "sentencepiece"),
        model_type="char",
        vocab_size=200,
        hard_vocab_limit=False,
        character_coverage=1.0,
        user_defined_symbols=["__zh__"],
        minloglevel=2,
    )
    os.remove(os.path.join(folder, "sentencepiece.vocab"))
    metadata = {"package_version": "1.9", "from_code": "en", "to_code": "zh"}
    if prefix is not None:
        metadata["target_prefix"] = prefix
    with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as f:
        json.dump(metadata, f)
    for name, content in (("model.bin", b"\0tiny"), ("config.json", b"{}"), ("shared_vocabulary.json", b"[]")):
        with open(os.path.join(folder, "model", name), "wb") as f:
            f.write(content)
    with open(os.path.join(folder, "README.md"), "w", encoding="utf-8") as f:
        f.write("tiny test model\n")
    if table is not None:
        with open(os.path.join(folder, "standin.json"), "w", encoding="utf-8") as f:
            json.dump(table, f, ensure_ascii=False)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--prefix")
    parser.add_argument("--table")
    args = parser.parse_args()
    make(args.folder, args.prefix, json.loads(args.table) if args.table else None)
