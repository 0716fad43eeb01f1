// A broker that speaks MQTT 3.1.1 only (aedes), for the export's tests: on
// 127.0.0.1 at a port the system picks, told on standard output as
// "listening on PORT"; ended by a signal.
import net from 'node:net'
import { Aedes } from 'aedes'

const broker = await Aedes.createBroker()
const server = net.createServer(broker.handle)
server.listen(0, '127.0.0.1', () => {
  console.log(`listening on ${server.address().port}`)
})
broker.on('client', (client) => console.log(`client ${client.id} connected`))
broker.on('connectionError', (client, error) => console.log(`connection refused: ${error.message}`))
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => broker.close(() => server.close(() => process.exit(0))))
}
