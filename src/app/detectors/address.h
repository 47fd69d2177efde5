#pragma once
// Where an address begins and ends, for the "direccion" rule. An address
// word (calle, avenida, pasaje, villa, depto, oficina, comuna, región,
// domicilio, dirección, ...) only starts a search: the finding is the
// address itself, and an address word with no street name and number near
// it starts none.
//
// The address: a street word, the street's name and its number ("calle Los
// Robles 1234", "Av. 21 de Mayo 580", "pasaje Los Aromos s/n"), then what
// belongs to it, each part optional and in any order: a unit with its number
// ("depto 1203", "oficina 12", "casa 4", "block B", "segundo piso"), a villa,
// población, sector or condominio with its name, a comuna ("de la comuna de
// San Miguel", ", comuna de Ñuñoa"), a region, and, after a comma or "de", a
// place name that ends the phrase (", Santiago.", "de Quilicura,"). It ends
// with its last part: the sentence after it is not part of it. A corner
// needs no number: "avenida Providencia esquina Lyon", "calle Merced con San
// Antonio".
//
// What starts an address:
//  - a street word followed by the name and number;
//  - villa or población with its name, then a number, a street with its
//    number or a unit with its number ("villa Los Héroes, pasaje 3, casa
//    12"); a villa's name alone is a neighbourhood, not an address;
//  - a unit with its number followed by a street address ("oficina 305,
//    avenida Apoquindo 3000"); a unit alone ("depto 1203") is no address;
//  - a field label, "Domicilio:" or "Dirección:" (also "Domicilio
//    particular:"), or the label alone ending its line (a form's or a
//    table's cell), followed by an address on its line or on the next
//    non-blank one: the address may then begin with the street's name
//    ("Domicilio: Los Aromos 345, Maipú"), and a street, a villa or a unit
//    with its name or number is enough ("Domicilio: villa Los Héroes,
//    Rancagua", "Dirección: Parcela 12, sector Los Maitenes"). The label is
//    not part of it.
// A comuna or a region by itself ("comuna de Puente Alto", "Región
// Metropolitana"), a department's or an office's name ("Dirección de
// Desarrollo Comunitario", "Oficina de Partes") and a label with no address
// after it start none.
//
// Names are words that begin with a capital letter (or a digit before one,
// "21 de Mayo", "1 Sur"), joined by lower-case particles (de, del, la, los,
// ...). An address never crosses a line feed, save a label's to the next
// line; the layout turns the breaks inside a paragraph into spaces before
// looking for addresses that run over lines.

#include <cstddef>
#include <optional>
#include <string_view>

namespace xov::address {

// A stretch of the text, in code points, end exclusive.
struct Span {
  std::size_t start;
  std::size_t end;
};

// The address that the address word at [word, word_end) of `text` starts,
// if any; its span never begins before `word` and holds no surrounding white
// space or closing punctuation.
std::optional<Span> at_word(std::u32string_view text, std::size_t word, std::size_t word_end);

}  // namespace xov::address
