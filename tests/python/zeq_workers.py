"""Work for the thread and process tests: imported by each worker process,
which registers the codecs there by importing zeqiconv."""
import codecs

import zeqiconv  # noqa: F401  (registers the codecs)

TEXTS = {
    "ibm-930": "日本語のテキスト ABC カナ 漢字\n" * 50,
    "ibm-937": "繁體中文 ABC 文字\n" * 50,
    "ibm-943": "日本語 ABC ｶﾅ\n" * 50,
    "ibm-1047": "Grüße [z/OS] {}\n" * 50,
    "ibm-1390": "日本語 ABC\n" * 50,
}


def round_trip(name):
    """Encodes and decodes the text of `name`, whole and incrementally;
    returns (name, bytes) or raises."""
    text = TEXTS[name]
    data = text.encode(name)
    encoder = codecs.getincrementalencoder(name)()
    pieces = b"".join(encoder.encode(text[i:i + 7]) for i in range(0, len(text), 7))
    pieces += encoder.encode("", final=True)
    decoder = codecs.getincrementaldecoder(name)()
    back = "".join(decoder.decode(data[i:i + 5]) for i in range(0, len(data), 5))
    back += decoder.decode(b"", final=True)
    if pieces != data or back != text or data.decode(name) != text:
        raise AssertionError(f"{name}: round trip differs")
    return name, data


def decode_in_worker(args):
    name, data = args
    return data.decode(name)
