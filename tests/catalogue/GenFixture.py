"""Small definitions written to a scratch folder for the generator tests."""

import os


def write_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def write_records(tmp, records):
    """Writes a record catalogue of one .def file under tmp/records; returns the folder."""
    folder = os.path.join(tmp, "records")
    write_file(os.path.join(folder, "r.def"), records)
    write_file(os.path.join(folder, "ORDER"), "# files\nr.def\n")
    return folder
