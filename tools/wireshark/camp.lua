-- CAMP for Wireshark and tshark: the ASCII messages between a SCADA driver
-- and a PLC's network module, on TCP port 1505 (and, by a heuristic, on any
-- other TCP port whose segments start with "[" and hexadecimal digits).
--
-- A frame runs from "[" to "]"; every number is upper-case hexadecimal of
-- fixed width. Positions count from 0 at "[":
--   1-2   message type: 04 read request, 05 read reply, 06 write request,
--         07 write reply, FF protocol error
--   1-4   a request's operation: 0400 read words, 0601 write words
--   3     a reply's status: "0" carried out, anything else refused
--   5-6   memory type byte;  7-12  element address, 24 bits
--   13-14 n, the number of four-digit data groups; the frame is 20 + 4n long
--   15 .. 14+4n  the data groups;  then a four-digit checksum and "]"
-- The checksum is the sum of the character codes of positions 1 to 14 + 4n,
-- modulo 65536. An error reply's code is its third data group (23-26).
--
-- Load with  tshark -X lua_script:camp.lua -r capture.pcap  or copy this file
-- to ~/.local/lib/wireshark/plugins/. docs/wireshark.md has the filters.

local camp = Proto("camp", "CAMP PLC messages")

local TYPES = {
  ["04"] = "read request",
  ["05"] = "read reply",
  ["06"] = "write request",
  ["07"] = "write reply",
  ["FF"] = "protocol error",
}

local OPERATIONS = {
  ["0400"] = "read words",
  ["0601"] = "write words",
}

-- Memory type byte (positions 5-6) to the driver's letter and its name.
local MEMORY_TYPES = {
  ["09"] = { "1", "WX" },
  ["0A"] = { "2", "WY" },
  ["0E"] = { "3", "TCP" },
  ["0F"] = { "4", "TCC" },
  ["08"] = { "C", "C" },
  ["01"] = { "V", "V" },
  ["06"] = { "X", "X" },
  ["07"] = { "Y", "Y" },
}

local HEADER_LENGTH = 15   -- "[" to n: everything needed to know the length
local LONGEST_FRAME = 20 + 4 * 255

local f = {
  frame         = ProtoField.string("camp.frame", "Frame text"),
  type          = ProtoField.string("camp.type", "Message type"),
  op            = ProtoField.string("camp.op", "Operation"),
  status        = ProtoField.string("camp.status", "Status"),
  mem_code      = ProtoField.string("camp.mem_code", "Memory type code"),
  mem           = ProtoField.string("camp.mem", "Memory type"),
  addr          = ProtoField.uint32("camp.addr", "Element address", base.DEC),
  groups        = ProtoField.uint8("camp.groups", "Data groups", base.DEC),
  count         = ProtoField.uint16("camp.count", "Word count", base.DEC),
  word          = ProtoField.uint16("camp.word", "Word", base.HEX),
  raw           = ProtoField.string("camp.raw", "Data (not decoded)"),
  error         = ProtoField.string("camp.error", "Error code"),
  checksum      = ProtoField.uint16("camp.checksum", "Checksum", base.HEX),
  checksum_calc = ProtoField.uint16("camp.checksum_calc", "Computed checksum", base.HEX),
  checksum_ok   = ProtoField.bool("camp.checksum_ok", "Checksum correct"),
  response_to   = ProtoField.framenum("camp.response_to", "Request in frame", base.NONE, frametype.REQUEST),
  response_in   = ProtoField.framenum("camp.response_in", "Reply in frame", base.NONE, frametype.RESPONSE),
  time          = ProtoField.relative_time("camp.time", "Response time"),
  junk          = ProtoField.bytes("camp.junk", "Bytes outside a frame"),
  no_echo       = ProtoField.bool("camp.no_echo", "Echoes nothing of the request"),
  echo_mismatch = ProtoField.bool("camp.echo_mismatch", "Echo differs from the request"),
  late_reply    = ProtoField.bool("camp.late_reply", "Late reply"),
  mismatch      = ProtoField.string("camp.mismatch", "Does not fit the request"),
  never_answered = ProtoField.bool("camp.never_answered", "Never answered"),
  unpaired      = ProtoField.bool("camp.unpaired", "Reply without a request"),
  cut           = ProtoField.bool("camp.cut", "Frame cut short"),
  stalled       = ProtoField.bool("camp.stalled", "Frame stalled"),
  incomplete_in = ProtoField.framenum("camp.incomplete_in", "Incomplete frame begun in frame", base.NONE),
  ended_in      = ProtoField.framenum("camp.ended_in", "Connection ended in frame", base.NONE),
  -- One for every flag below, its value the flag's name: the filter
  -- "camp.flag" shows everything the dissector flags.
  flag          = ProtoField.string("camp.flag", "Flag"),
}
camp.fields = f

local e = {
  bad_checksum = ProtoExpert.new("camp.expert.checksum", "Checksum does not match",
                                 expert.group.CHECKSUM, expert.severity.WARN),
  error_reply  = ProtoExpert.new("camp.expert.error", "Error reply",
                                 expert.group.RESPONSE_CODE, expert.severity.NOTE),
  malformed    = ProtoExpert.new("camp.expert.malformed", "Malformed frame",
                                 expert.group.MALFORMED, expert.severity.ERROR),
  unanswered   = ProtoExpert.new("camp.expert.unpaired", "Reply without a request",
                                 expert.group.SEQUENCE, expert.severity.WARN),
  junk         = ProtoExpert.new("camp.expert.junk", "Bytes outside a frame",
                                 expert.group.PROTOCOL, expert.severity.WARN),
  echo_mismatch = ProtoExpert.new("camp.expert.echo_mismatch", "Echo differs from the request's",
                                  expert.group.SEQUENCE, expert.severity.WARN),
  late_reply   = ProtoExpert.new("camp.expert.late_reply", "Late reply",
                                 expert.group.SEQUENCE, expert.severity.WARN),
  mismatch     = ProtoExpert.new("camp.expert.mismatch", "Reply does not fit the request",
                                 expert.group.PROTOCOL, expert.severity.WARN),
  never_answered = ProtoExpert.new("camp.expert.never_answered", "Request never answered",
                                   expert.group.SEQUENCE, expert.severity.WARN),
  cut          = ProtoExpert.new("camp.expert.cut", "Frame cut short by the end of the connection",
                                 expert.group.MALFORMED, expert.severity.WARN),
  stalled      = ProtoExpert.new("camp.expert.stalled", "Frame stalled: the rest never came",
                                 expert.group.SEQUENCE, expert.severity.WARN),
}
camp.experts = e

camp.prefs.port = Pref.uint("TCP port", 1505, "The network module's TCP port")

local tcp_stream = Field.new("tcp.stream")

-- ------------------------------------------------------------ helpers

local function is_hex(text)
  return text ~= "" and text:find("^[0-9A-Fa-f]+$") ~= nil
end

local function hex_value(text)
  if is_hex(text) then return tonumber(text, 16) end
  return nil
end

local function checksum_of(text, groups)
  local sum = 0
  for i = 2, 15 + 4 * groups do sum = sum + text:byte(i) end
  return sum % 65536
end

local function to_nstime(seconds)
  local whole = math.floor(seconds)
  return NSTime.new(whole, math.floor((seconds - whole) * 1e9 + 0.5))
end

-- ------------------------------------------------------------ pairing
-- Built on the first pass over the capture, read on every later one.
-- What a link can show: a module answers the requests of a connection in
-- the order they came, at most once each, or drops them; a reply that
-- echoes positions 5-12 (memory type code and element) can only answer a
-- request with the same positions 5-12; a module whose replies carry
-- "00000000" there echoes nothing, and its replies could answer any request.
-- So a reply answers some request still owed that it can belong to, and
-- every older owed request was never answered. A reply whose echo no owed
-- request carries is taken by order (the oldest owed) and flagged.
--
-- Where that leaves a choice (identical requests: a retry and its first
-- attempt, or an echo-less module), the pairing is the explanation of the
-- whole conversation with the fewest flags: each late reply (one that came
-- after a newer request had gone out) counts 1, each request never
-- answered 2; on a tie, the older requests. One dropped request among
-- identical ones is so told from a module that is late once: the replies
-- that follow are each late if paired one back, and in time if the dropped
-- request is left out. The explanations still open are kept as states, one
-- per number of requests settled (answered or passed over), each with its
-- score and its path of decisions; every reply moves each state on, and
-- the best state's recent decisions are written into the records, so that
-- a second pass (tshark -2, Wireshark) shows the pairing in hindsight.
local conversations = {}  -- conversation -> { requests = array, states = number settled -> state }
local pdus = {}           -- "frame:ordinal" -> record of one frame
local pending = {}        -- conversation and direction -> a frame begun and not yet complete
local incomplete = {}     -- frame number -> what became of the frame begun in it and never completed
local ends = {}           -- frame number -> the incomplete frames its close or reset ended
-- Frames within one packet are told apart by their ordinal; the counter
-- starts again with every packet (the postdissector below ends a packet,
-- so that a packet dissected twice in a row counts from 1 again).
local current_packet, ordinal, info_set = nil, 0, false

-- How many owed requests an explanation may leave behind it before it is
-- given up: the driver stops sending with 24 owed, so 32 is more than a
-- real link holds. And how many of its recent decisions the best
-- explanation rewrites into the records after each reply.
local OPEN_REQUESTS = 32
local REWRITTEN = 64
local LATE_COST, NEVER_ANSWERED_COST = 1, 2

function camp.init()
  conversations, pdus, pending, incomplete, ends = {}, {}, {}, {}, {}
  current_packet, ordinal, info_set = nil, 0, false
end

local function enter_packet(pinfo)
  if pinfo.number ~= current_packet then
    current_packet, ordinal, info_set = pinfo.number, 0, false
  end
end

-- The addresses and ports of a conversation, the driver's end first.
local function address_key(pinfo, is_request)
  if is_request then
    return tostring(pinfo.src) .. ":" .. pinfo.src_port .. ">" .. tostring(pinfo.dst) .. ":" .. pinfo.dst_port
  end
  return tostring(pinfo.dst) .. ":" .. pinfo.dst_port .. ">" .. tostring(pinfo.src) .. ":" .. pinfo.src_port
end

-- The TCP stream where it is known (tshark's first pass of -2 builds no
-- fields), else the addresses.
local function conversation_key(pinfo, is_request)
  local stream = tcp_stream()
  if stream then return "tcp" .. tostring(stream.value) end
  return address_key(pinfo, is_request)
end

local NO_ECHO = "00000000"

-- Positions 5-12 (memory type code and element) of a frame, nil when the
-- header is short.
local function echo_of(text)
  if #text < HEADER_LENGTH then return nil end
  return text:sub(6, 13):upper()
end

-- Why a reply does not fit the request it answers; an empty list when it
-- does. A protocol error and an echo-less module's "00" fit anything; an
-- error reply carries the code, not the words.
local function misfits(request, type, status, n)
  local reasons = {}
  if request.op == "0400" and type == "07" then
    reasons[#reasons + 1] = "write reply (07) to a read request"
  elseif request.op == "0601" and type == "05" then
    reasons[#reasons + 1] = "read reply (05) to a write request"
  end
  if request.op == "0400" and type ~= "07" and type ~= "FF" and status == "0" and n and request.count
     and n ~= request.count then
    reasons[#reasons + 1] = n .. (n == 1 and " word" or " words") .. " for a read of " .. request.count
  end
  return reasons
end

-- Whether explanation a is better than b: more replies answering a request
-- they can belong to, then more replies paired, then fewer flags, then the
-- older requests.
local function better(a, b)
  if a.fits ~= b.fits then return a.fits > b.fits end
  if a.paired ~= b.paired then return a.paired > b.paired end
  if a.cost ~= b.cost then return a.cost < b.cost end
  return a.age < b.age
end

-- Writes the best explanation's recent decisions into the records: which
-- request each reply answers, which requests were never answered.
local function apply(conversation, best)
  local nodes = {}
  local node = best.node
  while node and #nodes < REWRITTEN do
    nodes[#nodes + 1] = node
    node = node.prev
  end
  local requests = conversation.requests
  local from = nodes[#nodes].from
  for i = from + 1, #requests do requests[i].reply_frame, requests[i].skipped_by = nil, nil end
  for at = #nodes, 1, -1 do
    local decision = nodes[at]
    local reply = decision.reply
    reply.request_frame, reply.newer_frame, reply.echo_mismatch, reply.misfits = nil, nil, false, {}
    if decision.to then
      local request = requests[decision.to]
      for i = decision.from + 1, decision.to - 1 do requests[i].skipped_by = reply.frame end
      request.reply_frame = reply.frame
      reply.request_frame = request.frame
      reply.request_echo = request.echo
      reply.request_op = request.op
      reply.delta = reply.ts - request.ts
      reply.echo_mismatch = decision.by_order and reply.echoes
      if decision.to < reply.newest then reply.newer_frame = requests[reply.newest].frame end
      reply.misfits = misfits(request, reply.type, reply.status, reply.n)
    end
  end
end

-- Moves every explanation on by one reply and keeps the best one per
-- number of requests settled.
local function take_reply(conversation, record)
  local requests = conversation.requests
  local newest = #requests
  record.newest = newest
  local states = {}
  local function offer(state, node)
    local held = states[node.to or node.from]
    if not held or better(state, held) then
      state.node = node
      states[node.to or node.from] = state
    end
  end
  for settled, state in pairs(conversation.states) do
    if settled == newest then
      -- Nothing owed on this explanation: the reply answers nothing.
      offer({ fits = state.fits, paired = state.paired, cost = state.cost, age = state.age },
            { reply = record, from = settled, prev = state.node })
    else
      local any = false
      for j = settled + 1, newest do
        if not record.echoes or requests[j].echo == record.echo then
          any = true
          offer({ fits = state.fits + 1, paired = state.paired + 1,
                  cost = state.cost + (j < newest and LATE_COST or 0) + NEVER_ANSWERED_COST * (j - settled - 1),
                  age = state.age + j },
                { reply = record, from = settled, to = j, prev = state.node })
        end
      end
      if not any then
        local j = settled + 1
        offer({ fits = state.fits, paired = state.paired + 1,
                cost = state.cost + (j < newest and LATE_COST or 0), age = state.age + j },
              { reply = record, from = settled, to = j, by_order = true, prev = state.node })
      end
    end
  end
  local best
  for _, state in pairs(states) do
    if not best or better(state, best) then best = state end
  end
  -- Explanations that leave too many requests owed behind them go.
  for settled in pairs(states) do
    if settled < newest - OPEN_REQUESTS and states[settled] ~= best then states[settled] = nil end
  end
  conversation.states = states
  apply(conversation, best)
end

local function pair(pinfo, is_request, text)
  ordinal = ordinal + 1
  local key = pinfo.number .. ":" .. ordinal
  local record = pdus[key]
  if record or pinfo.visited then return record or {} end
  record = { frame = pinfo.number, ts = pinfo.abs_ts, echo = echo_of(text), misfits = {} }
  pdus[key] = record
  local name = conversation_key(pinfo, is_request)
  local conversation = conversations[name]
  if not conversation then
    conversation = { requests = {}, states = { [0] = { fits = 0, paired = 0, cost = 0, age = 0 } } }
    conversations[name] = conversation
  end
  if is_request then
    record.op = text:sub(2, 5):upper()
    if record.op == "0400" and #text >= 19 then record.count = hex_value(text:sub(16, 19)) end
    conversation.requests[#conversation.requests + 1] = record
    return record
  end
  record.echoes = record.echo ~= nil and record.echo ~= NO_ECHO
  record.type, record.status, record.n = text:sub(2, 3):upper(), text:sub(4, 4), hex_value(text:sub(14, 15))
  take_reply(conversation, record)
  return record
end

-- ------------------------------------------------------------ frames that never end
-- A frame begun and not complete waits for the next segment of its
-- direction (TCP reassembly). When the connection ends first, the frame is
-- flagged: cut short when its own sender closed (or reset) the connection,
-- stalled when the other side did, or the capture ended, while it waited.
-- Both show on the frame where it began (on a second pass: tshark -2,
-- Wireshark) and on the frame that ended the connection.

-- By addresses, which the end of the connection below finds without fields.
local function direction_key(pinfo, is_request)
  return address_key(pinfo, is_request) .. (is_request and ">" or "<")
end

-- A frame that has begun, have characters of it so far, want in all
-- (nil when its n has not come yet).
local function frame_begun(pinfo, is_request, have, want)
  if pinfo.visited then return end
  local key = direction_key(pinfo, is_request)
  local begun = pending[key]
  if not begun then
    begun = { frame = pinfo.number, sender = tostring(pinfo.src) .. ":" .. pinfo.src_port, request = is_request }
    pending[key] = begun
  end
  begun.have, begun.want = have, want
end

local function frame_ended(pinfo, is_request)
  if not pinfo.visited then pending[direction_key(pinfo, is_request)] = nil end
end

-- The TCP flags of this packet, read from its bytes (the TCP header is
-- where its two ports stand in order, within the first 96 bytes); nil when
-- not found. Fields are not at hand on every pass.
local function tcp_flags(tvb, pinfo)
  for at = 0, math.min(tvb:len() - 14, 96) do
    if tvb(at, 2):uint() == pinfo.src_port and tvb(at + 2, 2):uint() == pinfo.dst_port then
      return tvb(at + 13, 1):uint()
    end
  end
  return nil
end

-- Bits of the flags byte (Wireshark's Lua 5.2 has no bit operators).
local TCP_FIN, TCP_RST = 1, 4
local function has_flag(flags, bit) return math.floor(flags / bit) % 2 == 1 end

-- The end of a connection (FIN or RST) with frames still incomplete.
local function connection_ends(tvb, pinfo)
  local keys = {}
  for _, as_request in ipairs({ true, false }) do
    for _, direction in ipairs({ ">", "<" }) do
      local key = address_key(pinfo, as_request) .. direction
      if pending[key] then keys[#keys + 1] = key end
    end
  end
  if #keys == 0 then return end
  local flags = tcp_flags(tvb, pinfo)
  if not flags or not (has_flag(flags, TCP_FIN) or has_flag(flags, TCP_RST)) then return end
  local closer = tostring(pinfo.src) .. ":" .. pinfo.src_port
  for _, key in ipairs(keys) do
    local begun = pending[key]
    pending[key] = nil
    begun.kind = begun.sender == closer and "cut" or "stalled"
    begun.how = has_flag(flags, TCP_RST) and "reset" or "closed"
    begun.ended = pinfo.number
    incomplete[begun.frame] = begun
    ends[pinfo.number] = ends[pinfo.number] or {}
    table.insert(ends[pinfo.number], begun)
  end
end

local function describe(begun)
  local sender = begun.request and "the driver" or "the module"
  local other = begun.request and "the module" or "the driver"
  local size = begun.want and (begun.have .. " of " .. begun.want .. " characters") or (begun.have .. " characters")
  local what = begun.request and "Request" or "Reply"
  if begun.kind == "cut" then
    return what .. " cut short after " .. size .. ": " .. sender .. " " .. begun.how .. " the connection (frame " ..
           begun.ended .. ")"
  end
  local until_ = begun.ended and (other .. " " .. begun.how .. " the connection (frame " .. begun.ended .. ")")
                 or "the capture ended"
  return what .. " stalled after " .. size .. ": nothing more came before " .. until_
end

local function show_incomplete(root, pinfo, begun, here_begun)
  local tree = root:add(camp)
  local message = describe(begun)
  local cut = begun.kind == "cut"
  tree:add(cut and f.cut or f.stalled, true):set_generated():add_proto_expert_info(cut and e.cut or e.stalled, message)
  tree:add(f.flag, cut and "cut" or "stalled"):set_generated()
  if here_begun then
    if begun.ended then tree:add(f.ended_in, begun.ended):set_generated() end
  else
    tree:add(f.incomplete_in, begun.frame):set_generated()
  end
  tree:append_text(", " .. message)
  pinfo.cols.info:append(" [CAMP " .. (begun.request and "request " or "reply ") .. begun.kind ..
                         (here_begun and "" or ", begun in " .. begun.frame) .. "]")
end

local camp_end = Proto("camp_end", "CAMP end of packet (bookkeeping, adds nothing)")
function camp_end.dissector(tvb, pinfo, root)
  current_packet = nil
  if not pinfo.visited then connection_ends(tvb, pinfo) end
  local begun = incomplete[pinfo.number]
  if not begun and pinfo.visited then
    -- Still waiting when the first pass reached the end of the capture.
    for _, waiting in pairs(pending) do
      if waiting.frame == pinfo.number then
        waiting.kind, begun = "stalled", waiting
      end
    end
  end
  if begun then show_incomplete(root, pinfo, begun, true) end
  for _, ended in ipairs(ends[pinfo.number] or {}) do show_incomplete(root, pinfo, ended, false) end
end
register_postdissector(camp_end)

-- The length of the frame at offset: a number of bytes, or nil and the
-- number of bytes still missing (DESEGMENT_ONE_MORE_SEGMENT when unknown).
local function frame_length(tvb, offset)
  local available = tvb:len() - offset
  if available < HEADER_LENGTH then
    -- A bracket before the header is complete ends the frame early.
    local head = tvb:raw(offset, available)
    local stop = head:find("[%[%]]", 2)
    if stop then return head:sub(stop, stop) == "]" and stop or stop - 1 end
    return nil, DESEGMENT_ONE_MORE_SEGMENT
  end
  local n = hex_value(tvb:raw(offset + 13, 2))
  local want = n and (20 + 4 * n) or LONGEST_FRAME
  local seen = tvb:raw(offset, math.min(available, want))
  local stop = seen:find("[%[%]]", 2)
  if stop and (stop < want or not n) then
    return seen:sub(stop, stop) == "]" and stop or stop - 1
  end
  if available >= want then return want end
  if not n then return available end  -- no length and no end: take what is there
  return nil, want - available
end

-- ------------------------------------------------------------ one frame

local function add_groups(tree, tvb, offset, first, last, words)
  for g = first, last do
    local at = offset + 15 + 4 * (g - 1)
    local text = tvb:raw(at, 4)
    local value = hex_value(text)
    if words and value then
      tree:add(f.word, tvb(at, 4), value):append_text(" (" .. value .. ")")
    else
      local item = tree:add(f.raw, tvb(at, 4), text)
      if not value then item:add_proto_expert_info(e.malformed, "Data group is not hexadecimal") end
    end
  end
end

local function address_items(tree, tvb, offset, text)
  local code = text:sub(6, 9)
  local byte = text:sub(6, 7)
  local kind = MEMORY_TYPES[byte:upper()]
  local address = hex_value(text:sub(8, 13))
  local code_item = tree:add(f.mem_code, tvb(offset + 5, 4), code)
  if kind then
    local item = tree:add(f.mem, tvb(offset + 5, 2), kind[1])
    if kind[2] ~= kind[1] then item:append_text(" (" .. kind[2] .. ")") end
    if address and address > 65535 then
      code_item:append_text(" (" .. kind[1] .. " above 65535)")
    end
  else
    code_item:add_proto_expert_info(e.malformed, "Unknown memory type byte " .. byte)
  end
  if address then
    tree:add(f.addr, tvb(offset + 7, 6), address):append_text(string.format(" (0x%06X)", address))
  else
    code_item:add_proto_expert_info(e.malformed, "Element address is not hexadecimal")
  end
  -- For the summary the PLC's own name (WX00005, V00100): the digit
  -- letters would run into the element's digits.
  return (kind and kind[2] or "?" .. byte) .. (address and string.format("%.5d", address) or "?")
end

local function add_words(tree, tvb, offset, n)
  local item = tree:add(tvb(offset + 15, 4 * n), "Data words: " .. n)
  add_groups(item, tvb, offset, 1, n, true)
end

-- The header fields and the data of a well-formed frame; returns the
-- summary for the Info column.
local function decode_request(tree, tvb, offset, text, n)
  local op = text:sub(2, 5)
  local known = op:upper()
  tree:add(f.op, tvb(offset + 1, 4), op):append_text(" (" .. (OPERATIONS[known] or "unknown operation") .. ")")
  if known == "0400" then
    local where = address_items(tree, tvb, offset, text)
    local n_item = tree:add(f.groups, tvb(offset + 13, 2), n)
    local count = n >= 1 and hex_value(text:sub(16, 19))
    if count then tree:add(f.count, tvb(offset + 15, 4), count) end
    if n ~= 1 then n_item:add_proto_expert_info(e.malformed, "A read request has one data group") end
    return "Read request " .. where .. " count " .. (count or "?")
  elseif known == "0601" then
    local where = address_items(tree, tvb, offset, text)
    tree:add(f.groups, tvb(offset + 13, 2), n)
    add_words(tree, tvb, offset, n)
    local summary = "Write request " .. where .. " words"
    for g = 1, math.min(n, 4) do summary = summary .. " " .. text:sub(12 + 4 * g, 15 + 4 * g) end
    return summary .. (n > 4 and " ..." or "")
  end
  tree:add(f.raw, tvb(offset + 5, 8), text:sub(6, 13)):set_text("Header (not decoded): " .. text:sub(6, 13))
  tree:add(f.groups, tvb(offset + 13, 2), n)
  add_groups(tree, tvb, offset, 1, n, false)
  return "Request, unknown operation " .. op
end

-- record: the reply's pairing (pair), which tells how to read the data
-- of a module that names neither the type nor the memory.
local function decode_reply(tree, tvb, offset, text, n, record)
  local type = text:sub(2, 3):upper()
  local status = text:sub(4, 4)
  local refused = status ~= "0"
  tree:add(f.status, tvb(offset + 3, 1), status):append_text(refused and " (refused)" or " (carried out)")
  -- A protocol error answers a frame that was not understood: its
  -- positions 5-12 need not name any memory. An echo-less module leaves
  -- them "00000000".
  local where = ""
  if text:sub(6, 13) == NO_ECHO then
    tree:add(f.no_echo, tvb(offset + 5, 8), true):set_text("Echo: none (00000000, the module echoes nothing)")
    where = " (no echo)"
  elseif type ~= "FF" then
    where = " " .. address_items(tree, tvb, offset, text)
  end
  tree:add(f.groups, tvb(offset + 13, 2), n)
  local what = TYPES[type] or (type == "00" and "reply" or ("reply of type " .. type))
  local title = what:sub(1, 1):upper() .. what:sub(2) .. where
  if refused then
    -- The code is the third data group, whatever the first two hold.
    if n < 3 then
      tree:add_proto_expert_info(e.error_reply, "Error reply without an error code (n = " .. n .. ")")
      return title .. " status " .. status .. ", no error code"
    end
    local code = text:sub(24, 27)
    tree:add(f.error, tvb(offset + 23, 4), code):add_proto_expert_info(e.error_reply, "Error reply, code " .. code)
    return title .. " status " .. status .. ", error " .. code
  end
  if type == "07" or (not TYPES[type] and record.request_op == "0601") then
    local written = n >= 1 and hex_value(text:sub(16, 19))
    if written then tree:add(f.count, tvb(offset + 15, 4), written):set_text("Words written: " .. written) end
    return title .. " status 0, " .. (written or "?") .. " written"
  end
  add_words(tree, tvb, offset, n)
  return title .. " status 0, " .. n .. (n == 1 and " word" or " words")
end

-- The checksum field after the data groups, against the sum computed here.
-- Returns whether they agree.
local function check_sum(tree, tvb, offset, text, n)
  local at = 15 + 4 * n
  local field = text:sub(at + 1, at + 4)
  local given = hex_value(field)
  local computed = checksum_of(text, n)
  local good = given == computed
  local item = tree:add(f.checksum, tvb(offset + at, 4), given or 0)
  if good then
    item:append_text(" [correct]")
  else
    item:append_text(string.format(" [incorrect, should be 0x%04x]", computed))
    item:add_proto_expert_info(e.bad_checksum,
      string.format("Checksum %s does not match the sum 0x%04X", field, computed))
  end
  item:add(f.checksum_calc, tvb(offset + at, 4), computed):set_generated()
  item:add(f.checksum_ok, tvb(offset + at, 4), good):set_generated()
  return good
end

local function dissect_frame(tvb, pinfo, root, offset, length, is_request)
  local text = tvb:raw(offset, length)
  local tree = root:add(camp, tvb(offset, length))
  tree:add(f.frame, tvb(offset, length), text)
  local n = length >= HEADER_LENGTH and hex_value(text:sub(14, 15))
  -- Pairing with the other half of the exchange, malformed frames included:
  -- the module answers those too.
  local record = pair(pinfo, is_request, text)
  local summary
  if length < 20 or not n or length ~= 20 + 4 * n then
    tree:add_proto_expert_info(e.malformed, length < 20 and ("Frame ends after " .. length .. " characters")
                                              or "Frame length " .. length .. " does not follow from n")
    summary = (is_request and "Malformed request " or "Malformed reply ") .. text
  else
    local type = text:sub(2, 3)
    local meaning = TYPES[type:upper()] or (type == "00" and not is_request and "none given" or "unknown")
    tree:add(f.type, tvb(offset + 1, 2), type):append_text(" (" .. meaning .. ")")
    if is_request then
      summary = decode_request(tree, tvb, offset, text, n)
    else
      summary = decode_reply(tree, tvb, offset, text, n, record)
    end
    if not check_sum(tree, tvb, offset, text, n) then summary = summary .. " [bad checksum]" end
    if text:sub(length, length) ~= "]" then
      tree:add_proto_expert_info(e.malformed, "Frame does not end with ]")
    end
  end

  if is_request then
    if record.reply_frame then tree:add(f.response_in, record.reply_frame):set_generated() end
    if record.skipped_by then
      tree:add(f.never_answered, true):set_generated():add_proto_expert_info(e.never_answered,
        "Never answered: the reply in frame " .. record.skipped_by .. " answers a later request")
      tree:add(f.flag, "never answered"):set_generated()
    end
  elseif record.request_frame then
    tree:add(f.response_to, record.request_frame):set_generated()
    tree:add(f.time, to_nstime(record.delta)):set_generated()
    if record.echo_mismatch then
      tree:add(f.echo_mismatch, true):set_generated():add_proto_expert_info(e.echo_mismatch,
        "Echo " .. record.echo .. " differs from the request's " .. (record.request_echo or "header") ..
        " (frame " .. record.request_frame .. "), and no owed request carries it")
      tree:add(f.flag, "echo differs"):set_generated()
      summary = summary .. " [echo differs]"
    end
    if record.newer_frame then
      local newer = record.newer_frame == record.request_frame and "later in the same frame" or
                    "in frame " .. record.newer_frame
      tree:add(f.late_reply, true):set_generated():add_proto_expert_info(e.late_reply,
        "Late reply: a newer request (" .. newer .. ") went out before it came")
      tree:add(f.flag, "late"):set_generated()
      summary = summary .. " [late]"
    end
    for _, reason in ipairs(record.misfits) do
      tree:add(f.mismatch, reason):set_generated():add_proto_expert_info(e.mismatch,
        "Does not fit the request in frame " .. record.request_frame .. ": " .. reason)
    end
    if #record.misfits > 0 then
      tree:add(f.flag, "does not fit"):set_generated()
      summary = summary .. " [does not fit]"
    end
    summary = summary .. " (request in " .. record.request_frame .. ")"
  else
    tree:add(f.unpaired, true):set_generated():add_proto_expert_info(e.unanswered)
    tree:add(f.flag, "without a request"):set_generated()
    summary = summary .. " [without a request]"
  end
  tree:append_text(", " .. summary)
  return summary
end

-- ------------------------------------------------------------ the stream

-- Whether a frame on this packet goes from the driver to the module: by
-- the port where it is known, by the message type on other ports.
local function direction_is_request(tvb, offset, pinfo)
  local port = camp.prefs.port
  if pinfo.dst_port == port and pinfo.src_port ~= port then return true end
  if pinfo.src_port == port and pinfo.dst_port ~= port then return false end
  if tvb:len() - offset >= 3 then
    local type = tvb:raw(offset + 1, 2):upper()
    if type == "04" or type == "06" then return true end
    if type == "05" or type == "07" or type == "FF" then return false end
  end
  return pinfo.src_port > pinfo.dst_port  -- the client's port is the ephemeral one
end

function camp.dissector(tvb, pinfo, root)
  enter_packet(pinfo)
  local total = tvb:len()
  local offset = 0
  local summaries = {}
  while offset < total do
    local first = tvb:raw(offset, 1)
    if first ~= "[" then
      -- Bytes before the next "[" belong to no frame.
      local rest = tvb:raw(offset, total - offset)
      local next_frame = rest:find("[", 1, true)
      local size = next_frame and next_frame - 1 or #rest
      local tree = root:add(camp, tvb(offset, size))
      tree:add(f.junk, tvb(offset, size)):add_proto_expert_info(e.junk)
      tree:append_text(", " .. size .. " bytes outside a frame")
      summaries[#summaries + 1] = size .. " bytes outside a frame"
      offset = offset + size
    else
      local length = frame_length(tvb, offset)
      local is_request = direction_is_request(tvb, offset, pinfo)
      if not length then
        -- One more segment each time, so that what has come of the frame
        -- is known should the connection end before the rest.
        local n = total - offset >= HEADER_LENGTH and hex_value(tvb:raw(offset + 13, 2))
        frame_begun(pinfo, is_request, total - offset, n and 20 + 4 * n or nil)
        pinfo.desegment_offset = offset
        pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
        break
      end
      frame_ended(pinfo, is_request)
      summaries[#summaries + 1] = dissect_frame(tvb, pinfo, root, offset, length, is_request)
      offset = offset + length
    end
  end
  -- One Info text for every frame of the packet, over several calls when
  -- a reassembled frame and the rest of the segment come separately.
  if #summaries > 0 then
    pinfo.cols.protocol = "CAMP"
    if info_set then
      pinfo.cols.info:append("; " .. table.concat(summaries, "; "))
    else
      pinfo.cols.info = table.concat(summaries, "; ")
      info_set = true
    end
  end
  return total
end

-- Frames on other ports: a segment that starts with "[" and hexadecimal
-- digits up to n (as far as the segment goes, at least two of them). The
-- conversation then stays CAMP, so that its continuation segments decode too.
local function heuristic(tvb, pinfo, root)
  local available = tvb:len()
  if available < 3 or tvb:raw(0, 1) ~= "[" then return false end
  if not is_hex(tvb:raw(1, math.min(available, HEADER_LENGTH) - 1)) then return false end
  pinfo.conversation = camp
  camp.dissector(tvb, pinfo, root)
  return true
end
camp:register_heuristic("tcp", heuristic)

local registered_port = camp.prefs.port
DissectorTable.get("tcp.port"):add(registered_port, camp)

function camp.prefs_changed()
  if registered_port ~= camp.prefs.port then
    local ports = DissectorTable.get("tcp.port")
    ports:remove(registered_port, camp)
    registered_port = camp.prefs.port
    ports:add(registered_port, camp)
  end
end
